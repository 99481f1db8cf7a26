list(APPEND SCOPE_CORE_SOURCES analysis/Averaging.cpp)
list(APPEND SCOPE_CORE_SOURCES analysis/Measurements.cpp)
list(APPEND SCOPE_CORE_SOURCES analysis/Spectrum.cpp)
list(APPEND SCOPE_CORE_SOURCES analysis/Statistics.cpp)
