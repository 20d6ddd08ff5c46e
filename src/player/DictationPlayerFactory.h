#pragma once

#include "IDictationPlayerFactory.h"
#include "TfPlayer.h"

#include <QObject>

namespace tervio {

// Opens the players of the program's editors, each over the program's sound library.
class DictationPlayerFactory final : public QObject, public IDictationPlayerFactory
{
    Q_OBJECT

public:
    // Each player keeps the choices of the program's user (the user's section of `settingsFile`).
    DictationPlayerFactory(ISoundLibrary& sound, const ProgramState& program, QString settingsFile,
                           QObject* parent = nullptr);

    QWidget* OpenPlayer(QWidget* editor, const QString& audioFile, std::function<void()> giveKeyboardBack) override;

private:
    ISoundLibrary& m_sound;
    const ProgramState& m_program;
    QString m_settingsFile;
};

} // namespace tervio
