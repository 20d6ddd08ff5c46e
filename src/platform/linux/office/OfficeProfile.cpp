#include "OfficeProfile.h"

#include "WorkFolders.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>

namespace tervio::office {

namespace {

QString readKey(const QString& file, const QString& key)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    const QString prefix = key + QLatin1Char('=');
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        if (line.startsWith(prefix))
            return line.mid(prefix.size());
    }
    return {};
}

QString item(const QString& path, const QString& name, const QString& value)
{
    return QStringLiteral(
               "<item oor:path=\"%1\"><prop oor:name=\"%2\" oor:op=\"fuse\"><value>%3</value></prop></item>\n")
        .arg(path, name, value.toHtmlEscaped());
}

// The copy is private to the user whatever the process's umask: the extension cache lives among the
// user's private work files, and a folder others can read is not taken back into a profile.
bool copyFolder(const QString& from, const QString& to)
{
    const QDir source(from);
    if (!source.exists() || !QDir().mkpath(to) ||
        !QFile::setPermissions(to, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        return false;
    for (const QFileInfo& entry : source.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QString target = to + QLatin1Char('/') + entry.fileName();
        if (entry.isSymLink())
            continue; // the registration has none; a link would lead out of the folder
        if (entry.isDir()) {
            if (!copyFolder(entry.filePath(), target))
                return false;
            continue;
        }
        QFile::remove(target);
        if (!QFile::copy(entry.filePath(), target) ||
            !QFile::setPermissions(target, QFile::permissions(target) &
                                               (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)))
            return false;
    }
    return true;
}

// Removes a folder, or only the link when a link stands there (never what it points to).
void removeEntry(const QString& path)
{
    if (QFileInfo(path).isSymLink())
        QFile::remove(path);
    else
        QDir(path).removeRecursively();
}

QString readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

} // namespace

OfficeProfile::OfficeProfile(QString folder, QString programFolder)
    : m_folder(std::move(folder)), m_programFolder(std::move(programFolder))
{
    if (!m_folder.endsWith(QLatin1Char('/')))
        m_folder += QLatin1Char('/');
}

QString OfficeProfile::userInstallationUrl() const
{
    QString path = m_folder;
    path.chop(1);
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

QString OfficeProfile::productVersion(const QString& programFolder)
{
    const QString key = readKey(programFolder + QStringLiteral("/bootstraprc"), QStringLiteral("ProductKey"));
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("(\\d+\\.\\d+)\\s*$")).match(key);
    return m.hasMatch() ? m.captured(1) : QString();
}

QByteArray OfficeProfile::seed() const
{
    QString xml = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n");
    const QString version = productVersion(m_programFolder);
    if (!version.isEmpty())
        xml += item(QStringLiteral("/org.openoffice.Setup/Product"), QStringLiteral("ooSetupLastVersion"), version);
    const QString build = readKey(m_programFolder + QStringLiteral("/versionrc"), QStringLiteral("buildid"));
    if (!build.isEmpty())
        xml += item(QStringLiteral("/org.openoffice.Setup/Office"), QStringLiteral("LastCompatibilityCheckID"), build);
    xml += item(QStringLiteral("/org.openoffice.Setup/Office"), QStringLiteral("ooSetupInstCompleted"),
                QStringLiteral("true"));
    // Spanish menus and tooltips (when the language pack is there), centimetres on the ruler.
    xml += item(QStringLiteral("/org.openoffice.Setup/L10N"), QStringLiteral("ooLocale"), QStringLiteral("es-ES"));
    xml += item(QStringLiteral("/org.openoffice.Setup/L10N"), QStringLiteral("ooSetupSystemLocale"),
                QStringLiteral("es-ES"));
    xml += item(QStringLiteral("/org.openoffice.Office.Linguistic/General"), QStringLiteral("UILocale"),
                QStringLiteral("es-ES"));
    xml +=
        item(QStringLiteral("/org.openoffice.Office.Common/Misc"), QStringLiteral("FirstRun"), QStringLiteral("false"));
    xml += item(QStringLiteral("/org.openoffice.Office.Common/Misc"), QStringLiteral("ShowTipOfTheDay"),
                QStringLiteral("false"));
    // The documents are private work copies: no lock files beside them, no "file in use" question.
    xml += item(QStringLiteral("/org.openoffice.Office.Common/Misc"), QStringLiteral("UseLocking"),
                QStringLiteral("false"));
    xml += item(QStringLiteral("/org.openoffice.Office.Common/Save/Document"), QStringLiteral("WarnAlienFormat"),
                QStringLiteral("false"));
    // Recovery is ours (the editor keeps the last saved copy); the office's own would ask at the next start.
    xml += item(QStringLiteral("/org.openoffice.Office.Recovery/AutoSave"), QStringLiteral("Enabled"),
                QStringLiteral("false"));
    xml += item(QStringLiteral("/org.openoffice.Office.Recovery/RecoveryInfo"), QStringLiteral("Enabled"),
                QStringLiteral("false"));
    xml += QStringLiteral("</oor:items>\n");
    return xml.toUtf8();
}

bool OfficeProfile::create() const
{
    if (!QDir().mkpath(m_folder + QStringLiteral("user")))
        return false;
    QSaveFile file(m_folder + QStringLiteral("user/registrymodifications.xcu"));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(seed());
    return file.commit();
}

void OfficeProfile::remove() const
{
    removeEntry(QDir::cleanPath(m_folder));
}

void OfficeProfile::keepExtensions(const QString& cache) const
{
    const QString extensions = m_folder + QStringLiteral("user/extensions");
    if (cache.isEmpty() || readFile(extensions + QStringLiteral("/buildid")).isEmpty() ||
        readFile(cache + QStringLiteral("/buildid")) == readFile(extensions + QStringLiteral("/buildid")))
        return;
    // Written aside and renamed, so a half-written copy is never used.
    const QString partial = cache + QStringLiteral(".partial");
    removeEntry(partial);
    if (copyFolder(extensions, partial)) {
        removeEntry(cache);
        QDir().rename(partial, cache);
    }
    removeEntry(partial);
}

bool OfficeProfile::seedExtensions(const QString& cache) const
{
    const QString build = readKey(m_programFolder + QStringLiteral("/versionrc"), QStringLiteral("buildid"));
    // Only a copy that this user made and nobody else could change is taken into the profile.
    if (build.isEmpty() || cache.isEmpty() || !WorkFolders::isPrivateFolder(cache) ||
        readFile(cache + QStringLiteral("/buildid")) != build)
        return false;
    return copyFolder(cache, m_folder + QStringLiteral("user/extensions"));
}

} // namespace tervio::office
