list(APPEND SCOPE_CORE_SOURCES
  record/CsvRecorder.cpp
  record/CsvStream.cpp
  record/LongPlayback.cpp
  record/LongRecording.cpp
  record/PlaybackChannel.cpp
  record/PlaybackKeys.cpp
  record/PlaybackLoader.cpp
)
