list(APPEND SCOPE_UI_SOURCES
  cloud/ui/AccountPages.cpp
  cloud/ui/KeychainSecretStore.cpp
  cloud/ui/PaymentCodes.cpp
  cloud/ui/RechargePanel.cpp
  cloud/ui/SettingsPanel.cpp
  cloud/ui/SubscribePanel.cpp
  cloud/ui/payment_codes.qrc
)
