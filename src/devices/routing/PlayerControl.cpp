/*
 * Passes play state and button clicks on to a TfPlayer's own button and handlers; each call casts
 * the widget afresh, so a null pointer or another kind of widget reads as not playing and is
 * otherwise ignored.
 */
#include "PlayerControl.h"

#include "TfPlayer.h"

#include <QToolButton>

namespace tervio {

bool TfPlayerControl::PlayDown(QWidget* player) const
{
    const auto* p = qobject_cast<TfPlayer*>(player);
    return p && p->btnPlay->isChecked();
}

void TfPlayerControl::SetPlayDown(QWidget* player, bool down)
{
    if (auto* p = qobject_cast<TfPlayer*>(player))
        p->btnPlay->setChecked(down);
}

void TfPlayerControl::PlayClick(QWidget* player)
{
    if (auto* p = qobject_cast<TfPlayer*>(player))
        p->btnPlayClick();
}

void TfPlayerControl::RewindClick(QWidget* player)
{
    if (auto* p = qobject_cast<TfPlayer*>(player))
        p->SpeedButton1Click();
}

void TfPlayerControl::ForwardClick(QWidget* player)
{
    if (auto* p = qobject_cast<TfPlayer*>(player))
        p->SpeedButton4Click();
}

} // namespace tervio
