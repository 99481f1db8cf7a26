list(APPEND SCOPE_CORE_SOURCES model/ChannelModel.cpp)
