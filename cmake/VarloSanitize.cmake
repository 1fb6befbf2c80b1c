# VARLO_SANITIZE=ON builds every target of this build with AddressSanitizer
# and UndefinedBehaviorSanitizer: the framework's static library, the
# framework's helper programs (the VST3 manifest helper loads the instrumented
# plug-in at build time), the plug-in, the test effects and the tests. It is
# included before the framework's tree is added, so the directory-wide options
# reach every target created after it. Use a build folder of its own;
# scripts/sanitize.sh builds one and runs the suite there. Test code that must
# differ under the sanitizer asks the compiler (catalogue/SanitizerBuild.h).

option(VARLO_SANITIZE "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

if(VARLO_SANITIZE)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        message(FATAL_ERROR "VARLO_SANITIZE needs GCC or Clang")
    endif()

    # Converting a NaN or an out-of-range float to an integer is undefined but
    # not in the default set; audio code does it easily, so it is checked too.
    # -g and frame pointers give readable stacks in the reports.
    add_compile_options(-fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer -g)
    add_link_options(-fsanitize=address,undefined,float-cast-overflow)
endif()
