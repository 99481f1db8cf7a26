list(APPEND SCOPE_CORE_SOURCES
  links/CloudPhase.cpp
  links/DatagramLink.cpp
  links/DatagramRouter.cpp
  links/LanListener.cpp
  links/LanTransport.cpp
  links/LocalAddress.cpp
  links/RelayTransport.cpp
  links/RendezvousClient.cpp
  links/SerialTransport.cpp
  links/UsbPorts.cpp
  links/UsbProbe.cpp
)
