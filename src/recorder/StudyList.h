#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace tervio {

class NameValueList;

// The recorder's reading of the session properties and of the stored dictations, without a window.
namespace StudyList {

inline constexpr const char* DefaultTable = "D_EXAMENES";

// `tabla`, or "D_EXAMENES" when it is empty.
QString Table(const NameValueList& props);
// Number of studies: the fields of `s` ("|"-separated); 0 when `s` is empty.
int Count(const NameValueList& props);
// Field i of `s`; with unified dictation every row uses the first study's dictation (field 0).
QString StudyId(const NameValueList& props, int row, bool unified = false);
// Field i of `d`, or "ESTUDIO " + (i + 1) when that is empty.
QString Caption(const NameValueList& props, int row);

// The recorder's download request for one study's stored dictation, on the normalised server with each value
// percent-encoded; empty when the server is no valid base.
QString DownloadUrl(const QString& server, const QString& table, const QString& studyId, const QString& sid,
                    const QString& antiCache);

// A reply body is a stored dictation when its first three bytes (read into "???", so a shorter body
// keeps the rest as "?") are "ID3", or begin with 0xFF, or are three zero bytes.
bool IsStoredDictation(const QByteArray& firstBytes);

// nombres + " " + apellidos + " " + sexo + "/" + edad + " @" + servicio.
QString PatientLine(const NameValueList& props);

// With more than one row the window grows by 25 pixels a row upwards: top := savedTop - k - 1 and
// height := 136 + k, k = 25 x (rows - 1). One row (or none) keeps the window as it is.
struct Placement
{
    int top;
    int height;
};
std::optional<Placement> GrownPlacement(int savedTop, int baseHeight, int rows);

} // namespace StudyList
} // namespace tervio
