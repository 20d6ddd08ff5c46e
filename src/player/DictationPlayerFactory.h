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
    // `settingsUser`: whose choices the players keep (the user's section of the player's INI file).
    DictationPlayerFactory(ISoundLibrary& sound, const bool* closingAll, std::function<void(QWidget*)> popToTop,
                           QString settingsFile, QString settingsUser, QObject* parent = nullptr);

    QWidget* OpenPlayer(QWidget* editor, const QString& audioFile, std::function<void()> giveKeyboardBack) override;

private:
    ISoundLibrary& m_sound;
    const bool* m_closingAll;
    std::function<void(QWidget*)> m_popToTop;
    QString m_settingsFile;
    QString m_settingsUser;
};

} // namespace tervio
