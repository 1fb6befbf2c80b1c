#pragma once

// VARLO_ADDRESS_SANITIZED is 1 when this code is built with AddressSanitizer
// (a VARLO_SANITIZE build), as the compiler reports it, else 0: for the code
// and the tests that must allow for its much slower start and its allocator.
#if defined (__SANITIZE_ADDRESS__)
 #define VARLO_ADDRESS_SANITIZED 1
#elif defined (__has_feature)
 #if __has_feature (address_sanitizer)
  #define VARLO_ADDRESS_SANITIZED 1
 #endif
#endif

#ifndef VARLO_ADDRESS_SANITIZED
 #define VARLO_ADDRESS_SANITIZED 0
#endif
