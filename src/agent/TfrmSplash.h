#pragma once

#include <QWidget>

class QLabel;

namespace tervio {

// The "Espere" window shown above everything during long office operations.
class TfrmSplash : public QWidget
{
    Q_OBJECT

public:
    explicit TfrmSplash(QWidget* parent = nullptr);
    ~TfrmSplash() override;

    // Sets the window's title to `text` and shows it; the visible label stays "Espere".
    void ShowWaiting(const QString& text);

    QLabel* Image1 = nullptr;
    QLabel* Label1 = nullptr;
};

// The program's wait window, or nullptr before it is created.
TfrmSplash* frmSplash();

} // namespace tervio
