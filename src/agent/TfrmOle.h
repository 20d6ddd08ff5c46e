#pragma once

#include <QWidget>

class QLabel;

namespace tervio {

// The small "Iniciando" window shown for a moment at start-up while the office program is being
// warmed up ("Activando Desktop espere...").
class TfrmOle : public QWidget
{
    Q_OBJECT

public:
    explicit TfrmOle(QWidget* parent = nullptr);

    QLabel* Image1 = nullptr;
    QLabel* Label1 = nullptr;
};

} // namespace tervio
