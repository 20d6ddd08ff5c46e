#pragma once

#include <QIcon>

namespace tervio::RecorderPictures {

// The pictures of the recorder's buttons and the list's dictation icon, drawn at run time.
QIcon Record();
QIcon Play();
QIcon Pause();
QIcon StepBack();
QIcon StepForward();
QIcon Dictation();

} // namespace tervio::RecorderPictures
