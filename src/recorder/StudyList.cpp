/*
 * Reads the session properties as a list of studies and holds the small rules that go with it:
 * download address, recognition of a stored dictation, patient line and window growth. `s` and `d`
 * are parallel lists, so one row number picks both a study's id and its caption. Nothing is kept
 * between calls.
 */
#include "StudyList.h"

#include "FieldRoutines.h"
#include "NameValueList.h"
#include "ServerUrl.h"

namespace tervio::StudyList {

namespace {
const QString Bar = QStringLiteral("|");
}

QString Table(const NameValueList& props)
{
    const QString table = props.value(QStringLiteral("tabla"));
    return table.isEmpty() ? QString::fromLatin1(DefaultTable) : table;
}

int Count(const NameValueList& props)
{
    const QString s = props.value(QStringLiteral("s"));
    // Empty text is settled here, so the answer does not depend on how FieldCount treats it.
    return s.isEmpty() ? 0 : FieldCount(s, Bar);
}

QString StudyId(const NameValueList& props, int row, bool unified)
{
    return FieldAt(props.value(QStringLiteral("s")), Bar, unified ? 0 : row);
}

QString Caption(const NameValueList& props, int row)
{
    const QString caption = FieldAt(props.value(QStringLiteral("d")), Bar, row);
    // Rows count from 0 but captions from 1: row 0 without a caption shows "ESTUDIO 1".
    return caption.isEmpty() ? QStringLiteral("ESTUDIO ") + QString::number(row + 1) : caption;
}

QString DownloadUrl(const QString& server, const QString& table, const QString& studyId, const QString& sid,
                    const QString& antiCache)
{
    return ServerUrl::build(server, QStringLiteral("tools/dlfile.php"),
                            {{QStringLiteral("tabla"), table},
                             {QStringLiteral("tipo"), QStringLiteral("SND")},
                             {QStringLiteral("idx"), studyId},
                             {QStringLiteral("sid"), sid},
                             {QStringLiteral("r"), antiCache}});
}

bool IsStoredDictation(const QByteArray& firstBytes)
{
    QByteArray buffer("???");
    for (int i = 0; i < 3 && i < firstBytes.size(); ++i)
        buffer[i] = firstBytes[i];
    // The cast is needed because plain char may be signed, and 0xFF would then compare as -1. The
    // zero bytes are built with a length, since a literal of zeros would be taken as an empty
    // string. A two-byte body "ID" becomes "ID?" and is refused.
    return buffer == "ID3" || static_cast<unsigned char>(buffer[0]) == 0xFF || buffer == QByteArray(3, '\0');
}

QString PatientLine(const NameValueList& props)
{
    return props.value(QStringLiteral("nombres")) + u' ' + props.value(QStringLiteral("apellidos")) + u' ' +
           props.value(QStringLiteral("sexo")) + u'/' + props.value(QStringLiteral("edad")) + QStringLiteral(" @") +
           props.value(QStringLiteral("servicio"));
}

std::optional<Placement> GrownPlacement(int savedTop, int baseHeight, int rows)
{
    // Even with k = 0 the formula below would shift the top by 1 and the height by 16, so a single
    // row must leave here.
    if (rows <= 1)
        return std::nullopt;
    // For 3 rows, savedTop 400 and baseHeight 152: k = 50, top = 349, height = 186.
    const int k = 25 * (rows - 1);
    return Placement{savedTop - k - 1, baseHeight + k - 16};
}

} // namespace tervio::StudyList
