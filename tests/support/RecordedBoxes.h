#pragma once

#include "MessageBoxes.h"

#include <QList>
#include <QStringList>

#include <optional>

namespace tervio::test {

// Stands in for the message boxes while it lives: keeps every box shown and answers with the next of
// `answers`, then with `answerAll`, else with the box's default button.
class RecordedBoxes final : public MessageBoxes::Presenter
{
public:
    RecordedBoxes() { MessageBoxes::setPresenter(this); }
    ~RecordedBoxes() override { MessageBoxes::setPresenter(nullptr); }
    RecordedBoxes(const RecordedBoxes&) = delete;
    RecordedBoxes& operator=(const RecordedBoxes&) = delete;

    MessageBoxes::Button present(const MessageBoxes::Shown& box, MessageBoxes::Button defaultButton) override
    {
        shown.append(box);
        if (!answers.isEmpty())
            return answers.takeFirst();
        return answerAll.value_or(defaultButton);
    }

    QStringList texts() const
    {
        QStringList out;
        for (const MessageBoxes::Shown& box : shown)
            out << box.text;
        return out;
    }

    QList<MessageBoxes::Shown> shown;
    QList<MessageBoxes::Button> answers;
    std::optional<MessageBoxes::Button> answerAll;
};

} // namespace tervio::test
