#pragma once

#include <QByteArray>
#include <QDialog>
#include <QImage>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <memory>

class QListWidget;
class QPushButton;

namespace tervio {

class HttpClient;

// A picture drawn centred on white, scaled up or down to fit while keeping its proportions.
class TSignatureImage : public QWidget
{
    Q_OBJECT

public:
    explicit TSignatureImage(QWidget* parent = nullptr);
    void setPicture(const QImage& picture);
    void clear() { setPicture(QImage()); }
    const QImage& picture() const { return m_picture; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_picture;
};

// "Firmas Autorizadas": the signatures the user may place, fetched from the web server, listed and
// previewed. One window for the whole program, created hidden at start-up; each editor sets its values
// before a use. With exactly one signature it chooses by itself and is never shown.
class TfrmSigns : public QDialog
{
    Q_OBJECT

public:
    explicit TfrmSigns(QWidget* parent = nullptr); // FormCreate
    ~TfrmSigns() override;                         // FormDestroy

    // Fetches the list (three attempts 200 ms apart), shows one row per entry with row 0 selected and
    // previewed; true when there is exactly one signature, which is then the choice.
    bool LoadSignatures();
    // Downloads and shows the picture of the selected row; a failed download clears SignatureValid.
    void PreviewSignature();
    // The selected row, -1 when none.
    int SelectedRow() const;
    // The entry of a row, all its "|" fields.
    QString Entry(int row) const;
    // The picture shown and the bytes it was read from (the GIF as the server sent it); empty when none.
    const QImage& Picture() const;
    const QByteArray& PictureData() const { return m_pictureData; }

    void sListBox1Click();
    void sButton1Click();
    void sButton2Click();
    void Timer1Timer();

    // Set by the editor before each use.
    QString ServerAddress;
    // TempDir, with its trailing "/": where the pictures are downloaded (the user's temporary folder when empty).
    QString TempDir;
    QString ExamId;
    QString SessionId;
    // Cleared when a signature picture could not be downloaded; stays cleared for the rest of the use.
    bool SignatureValid = false;
    // The entries of the last list reply, one per row.
    QStringList Signatures;

    QListWidget* sListBox1 = nullptr;
    TSignatureImage* Image1 = nullptr;
    QPushButton* sButton1 = nullptr;
    QPushButton* sButton2 = nullptr;
    QTimer Timer1;
    std::unique_ptr<HttpClient> IdHTTP1;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void FormShow();
    void showPicture(const QImage& picture, const QByteArray& bytes);
    QString tempDir() const;

    QByteArray m_pictureData;
    // Counts previews: one that a newer preview overtook while it waited for the server shows nothing.
    int m_previewGeneration = 0;
};

// The program's signatures window, or nullptr before it is created.
TfrmSigns* frmSigns();

} // namespace tervio
