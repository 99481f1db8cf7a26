list(APPEND SCOPE_CORE_SOURCES logging/MeasurementStore.cpp)
