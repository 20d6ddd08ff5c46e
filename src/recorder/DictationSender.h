#pragma once

#include "IRecorderActions.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <memory>

namespace tervio {

class DictationSession;
class IRecorderView;
class NameValueList;

// What the recorder sends to the web server for each study, as plain rules.
namespace DictationSending {

// The sending word of the upload request's `onsave` field.
inline constexpr const char* OnSave = "camb_dictado";

// ".yyyy.mm.dd." of `date`.
QString DateText(const QDate& date);
// table + "." + study + DateText + "0.SND.mp3", e.g. D_EXAMENES.123.2024.05.17.0.SND.mp3.
QString UploadFileName(const QString& table, const QString& studyId, const QDate& date);
// Where that file is written: the temporary folder, each part of the name made safe.
QString UploadFilePath(const QString& tempDir, const QString& table, const QString& studyId, const QDate& date);
// The upload fields in their order (tabla, tipo, ID_M_USUARIO, sid, idx, FILENAME, onsave) as name=value
// lines; a field with an empty value is left out. A line break inside a value would start a field of its
// own, so line breaks are dropped from values.
QString UploadFields(const NameValueList& props, const QString& sid, const QString& studyId, const QString& fileName);
// A row is sent when its dictation file exists and it changed, or with unified dictation.
bool RowDue(bool sourceExists, bool changed, bool unified);
// The reply "OK", exactly, is success.
bool IsSuccess(const QString& reply);

// Texts of the boxes (lines separated by single carriage returns).
QString MissingDictationQuestion(const QStringList& captions);
QString UnsentCloseQuestion();
QString SendFailure(const QString& server, const QString& reply);
QString RecoveredQuestion(const QStringList& captions);

// A dictation not yet sent is kept under this name too (a hard link, or a copy), so that it survives the
// program or the machine dying: stateDir + "SIN_ENVIAR." + ServerTag + "." + study + ".wav". The recorder
// for that study takes it back and offers to send it.
QString UnsentCopyFile(const QString& stateDir, const QString& server, const QString& studyId);
// The unsent copies in the state folder.
QStringList UnsentCopies(const QString& stateDir);
inline constexpr const char* Caption = "Atención";

} // namespace DictationSending

// SaveAndSend(keepOpen) of a recorder window: converts each due dictation to MP3 and uploads it; true when
// every dictation due was sent. Without keepOpen the window also closes when nothing is left unsent. The
// MP3 made for an upload is gone once the upload was tried.
bool SaveAndSendDictations(DictationSession& session, IRecorderView& view, bool keepOpen);
// The save button and the GrabSave hotkey: end a take, stop playback, then save and close. Asked during a
// splice, it runs once the splice has ended.
void SaveButtonOf(DictationSession& session, IRecorderView& view, IRecorderActions& takes);
// FormCloseQuery with unsent dictations: "Autoguardar" sends, otherwise the user is asked.
// `discarded` is set when the user chose to close without sending.
bool CloseQueryWithUnsentDictations(DictationSession& session, IRecorderView& view, IRecorderActions& takes,
                                    bool* discarded = nullptr);
// Takes back the unsent copies of the session's studies left by an earlier run, then offers to send them.
void RecoverUnsentDictations(DictationSession& session, IRecorderView& view);

// The recorder's actions with sending added: the save button and the close question send the dictations,
// everything else is `inner`'s.
std::unique_ptr<IRecorderActions> WithDictationSending(DictationSession& session, IRecorderView& view,
                                                       std::unique_ptr<IRecorderActions> inner);

} // namespace tervio
