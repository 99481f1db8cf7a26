list(APPEND SCOPE_CORE_SOURCES
  links/SerialTransport.cpp
  links/UsbPorts.cpp
  links/UsbProbe.cpp
)
