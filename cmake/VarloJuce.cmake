# JUCE's modules are interface libraries whose sources compile into every target
# that links them. Here they compile once, into one static library that the
# plug-in, the test effects, the tests and the benchmarks all link.

set(varlo_juce_modules
    juce_core juce_events juce_data_structures juce_graphics juce_gui_basics
    juce_gui_extra juce_audio_basics juce_audio_devices juce_audio_formats
    juce_audio_processors juce_audio_utils juce_dsp)

add_library(varlo_juce STATIC)

set(varlo_juce_definitions
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_CURL=0
    JUCE_WEB_BROWSER=1
    JUCE_PLUGINHOST_VST3=1
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

# Linked publicly: once the module sources are taken off the module targets
# (below), what passes on is only their headers, definitions and the system
# libraries they need.
foreach(module IN LISTS varlo_juce_modules)
    target_link_libraries(varlo_juce PUBLIC juce::${module})
endforeach()

target_link_libraries(varlo_juce
    PUBLIC
        juce::pkgconfig_JUCE_BROWSER_LINUX_DEPS
        juce::pkgconfig_JUCE_IMG_LINUX_DEPS
        juce::juce_recommended_config_flags)

target_compile_definitions(varlo_juce PUBLIC ${varlo_juce_definitions})

# The browser runs in a helper process; a plug-in cannot fork its host, so the
# helper is embedded in the library and written out when a browser starts.
juce_link_with_embedded_linux_subprocess(varlo_juce)

set_target_properties(varlo_juce PROPERTIES
    POSITION_INDEPENDENT_CODE TRUE
    VISIBILITY_INLINES_HIDDEN TRUE
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)

# Move the module sources into the static library and take them off the
# module targets, so linking a module (as the plug-in wrapper does) no longer
# compiles it again.
foreach(module IN LISTS varlo_juce_modules)
    get_target_property(sources ${module} INTERFACE_SOURCES)
    if(sources)
        target_sources(varlo_juce PRIVATE ${sources})
    endif()
    set_target_properties(${module} PROPERTIES INTERFACE_SOURCES "")
endforeach()
