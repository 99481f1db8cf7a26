list(APPEND SCOPE_CORE_SOURCES logging/MeasurementStore.cpp)
list(APPEND SCOPE_CORE_SOURCES logging/InstrumentMeter.cpp)
list(APPEND SCOPE_CORE_SOURCES logging/MqttSpool.cpp)
list(APPEND SCOPE_CORE_SOURCES logging/MqttPublisher.cpp)
