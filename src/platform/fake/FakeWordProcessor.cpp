/*
 * Plays a word processor for window tests by keeping a log of calls and a plain string as the
 * document. One FakeDocumentHost is document, application and selection at once, so calls made at
 * those levels share one log, in the order they came. The methods that a test can make fail log
 * the call before they throw, so a failed attempt still shows in `calls`. FakeWordProcessor makes
 * the hosts and keeps plain pointers to them, while the caller owns them.
 */
#include "FakeWordProcessor.h"

#include <QFile>
#include <QRegularExpression>

namespace tervio {

FakeDocumentHost::FakeDocumentHost(QWidget* parent, QList<FakeDocumentHost*>* registry)
    : m_widget(new QWidget(parent)), m_registry(registry)
{
    m_widget->setObjectName(QStringLiteral("FakeDocumentView"));
}

FakeDocumentHost::~FakeDocumentHost()
{
    // The entry is set to null and not removed, so the other hosts keep their index and the list
    // still tells how many were created. The list must outlive the host.
    if (m_registry && m_registry->contains(this))
        m_registry->replace(m_registry->indexOf(this), nullptr);
}

void FakeDocumentHost::LoadFromFile(const QString& fileName)
{
    calls << QStringLiteral("LoadFromFile(%1)").arg(fileName);
    // Runs before the error check and before `loaded` changes: the callback can still set
    // loadError, and sees the state from before the load. It must not destroy this host, whose
    // members are read next.
    if (duringLoad)
        duringLoad();
    if (!loadError.isEmpty())
        throw WordError(loadError);
    // Reached only when the load succeeds; a failed one leaves both flags as they were.
    loaded = true;
    saved = true;
}

void FakeDocumentHost::Close()
{
    calls << QStringLiteral("Close()");
    loaded = false;
}

void FakeDocumentHost::setWindowShortcuts(const QStringList& keys, std::function<void(const QString&)> handler)
{
    shortcutKeys = keys;
    shortcutHandler = std::move(handler);
}

bool FakeDocumentHost::Saved()
{
    // Only reading the flag needs an open document; setSaved works without one.
    if (!loaded)
        throw WordError(QStringLiteral("No hay un documento abierto."));
    return saved;
}

void FakeDocumentHost::setSaved(bool value)
{
    calls << QStringLiteral("Saved=%1").arg(value ? QStringLiteral("true") : QStringLiteral("false"));
    saved = value;
}

void FakeDocumentHost::Protect(int type, const QString& password)
{
    calls << QStringLiteral("Protect(%1,%2)").arg(type).arg(password);
}

void FakeDocumentHost::ReplaceAll(const QString& findText, const QString& replaceWith)
{
    calls << QStringLiteral("ReplaceAll(%1,%2)").arg(findText, replaceWith);
    // The fault compares letter case exactly, though the replacement below ignores it. An empty
    // replaceErrorFor means no fault, even for an empty search text.
    if (!replaceErrorFor.isEmpty() && findText == replaceErrorFor)
        throw WordError(QStringLiteral("No se pudo reemplazar %1").arg(findText));
    // QString::replace with an empty search text would insert the replacement around every
    // character: "ab" with "-" would give "-a-b-".
    if (!findText.isEmpty())
        text.replace(findText, replaceWith, Qt::CaseInsensitive);
}

QStringList FakeDocumentHost::FindAll(const QString& regularExpression)
{
    QStringList found;
    // captured() takes the whole match, not a group. A pattern that is not valid gives no matches,
    // so the list is empty.
    QRegularExpressionMatchIterator it = QRegularExpression(regularExpression).globalMatch(text);
    while (it.hasNext())
        found << it.next().captured();
    return found;
}

void FakeDocumentHost::SaveAs(const QString& fileName)
{
    calls << QStringLiteral("SaveAs(%1)").arg(fileName);
    if (!saveAsError.isEmpty())
        throw WordError(saveAsError);
    QFile file(fileName);
    // Compares bytes, not characters: "año" has 3 characters but 4 bytes in UTF-8.
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) != text.toUtf8().size())
        throw WordError(QStringLiteral("No se pudo guardar %1").arg(fileName));
}

void FakeDocumentHost::EndOf(int unit, int extend)
{
    calls << QStringLiteral("EndOf(%1,%2)").arg(unit).arg(extend);
}

void FakeDocumentHost::GoTo(int what, const QString& name)
{
    calls << QStringLiteral("GoTo(%1,%2)").arg(what).arg(name);
}

void FakeDocumentHost::InsertBreak(int type)
{
    calls << QStringLiteral("InsertBreak(%1)").arg(type);
}

void FakeDocumentHost::InsertFile(const QString& fileName)
{
    calls << QStringLiteral("InsertFile(%1)").arg(fileName);
    if (!insertFileError.isEmpty())
        throw WordError(insertFileError);
}

double FakeDocumentHost::Information(int type)
{
    calls << QStringLiteral("Information(%1)").arg(type);
    return verticalPosition;
}

void FakeDocumentHost::AddFloatingPicture(const FloatingPicture& picture)
{
    calls << QStringLiteral("AddFloatingPicture(%1,%2,%3,%4)")
                 .arg(picture.fileName, picture.alternativeText)
                 .arg(picture.width)
                 .arg(picture.top);
    // As the office: a picture file that is not there cannot be inserted.
    QFile file(picture.fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw WordError(QStringLiteral("No se encontró la imagen %1").arg(picture.fileName));
    // Keeps the contents, so a test can check the picture after its file has been deleted.
    pictures << file.readAll();
}

void FakeDocumentHost::PrintOut()
{
    calls << QStringLiteral("PrintOut()");
    if (!printError.isEmpty())
        throw WordError(printError);
}

std::unique_ptr<IDocumentHost> FakeWordProcessor::createHost(QWidget* parent)
{
    auto host = std::make_unique<FakeDocumentHost>(parent, &hosts);
    // Registered before onCreate runs, so lastHost() already gives this host inside the callback.
    hosts.append(host.get());
    if (onCreate)
        onCreate(*host);
    return host;
}

} // namespace tervio
