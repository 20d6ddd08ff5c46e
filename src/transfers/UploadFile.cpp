/*
 * Posts a file and a list of text fields as one multipart form and hands back the server's reply
 * as text. UploadFile checks the URL, opens the file, builds the parts with the helpers and waits
 * for the reply, so it returns only when the transfer has ended. A failure on the way shows a
 * message box and ends in an empty string. An accepted upload can lead to a second request with
 * the same client, once ServerDataAddress has passed its address.
 */
#include "UploadFile.h"

#include "HttpClient.h"
#include "MessageBoxes.h"
#include "NameValueList.h"
#include "ServerDataAddress.h"
#include "TLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStringDecoder>

namespace tervio {

namespace {

constexpr int MaxEncodedLineLength = 76; // soft break '=' included

QString ReplyText(const QByteArray& body)
{
    // Stateless makes a sequence cut off at the end count as an error instead of being kept for a
    // next call. The fallback cannot fail, as Latin-1 has a character for each byte: a lone E9
    // becomes é.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(body);
    return utf8.hasError() ? QString::fromLatin1(body) : text;
}

QHttpPart FilePart(const QString& partName, const QString& fileName, QFile* content)
{
    QHttpPart part;
    part.setRawHeader("Content-Disposition", "form-data; name=\"" + DispositionName(partName) + "\"; filename=\"" +
                                                 DispositionName(fileName) + '"');
    part.setRawHeader("Content-Type", "application/octet-stream");
    part.setRawHeader("Content-Transfer-Encoding", "binary");
    part.setBodyDevice(content); // read while sending, never held in memory as a whole
    return part;
}

QHttpPart FieldPart(const QString& line)
{
    // Only the first '=' separates: a=b=c gives the name a and the value b=c. A line without one
    // becomes a field with an empty value.
    const qsizetype eq = line.indexOf(u'=');
    const QString name = eq < 0 ? line : line.left(eq);
    const QString value = eq < 0 ? QString() : line.mid(eq + 1);
    QHttpPart part;
    part.setRawHeader("Content-Disposition", "form-data; name=\"" + DispositionName(name) + '"');
    part.setRawHeader("Content-Type", "text/plain; charset=utf-8");
    part.setRawHeader("Content-Transfer-Encoding", "quoted-printable");
    part.setBody(QuotedPrintable(value.toUtf8()));
    return part;
}

void ShowSendError(const QString& reason)
{
    MessageBoxes::showMessage(QStringLiteral("Error al enviar: ") + reason);
}

} // namespace

QByteArray QuotedPrintable(const QByteArray& bytes)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(bytes.size() * 3 / 2 + 16);
    int lineLength = 0;
    const auto put = [&](const char* piece, int length) {
        // One column stays free for the '=' of a soft break. A piece goes in whole, so a break
        // never splits an =XX: at 73 characters three more would make 76, over the 75 allowed, and
        // the piece starts a new line.
        if (lineLength + length > MaxEncodedLineLength - 1) {
            out += "=\r\n";
            lineLength = 0;
        }
        out.append(piece, length);
        lineLength += length;
    };
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes.at(i));
        const bool last = i + 1 == bytes.size();
        // A blank is kept as it is unless it would end the text, where transports may drop it.
        const bool literal = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last);
        if (literal) {
            const char plain = static_cast<char>(c);
            put(&plain, 1);
        } else {
            // CR and LF come here too, as =0D and =0A, so the only bare line breaks in the output
            // are the soft ones.
            const char encoded[3] = {'=', Hex[c >> 4], Hex[c & 0x0F]};
            put(encoded, 3);
        }
    }
    return out;
}

QByteArray DispositionName(const QString& name)
{
    QByteArray out = name.toUtf8();
    out.replace('"', "%22");
    out.replace('\r', "%0D");
    out.replace('\n', "%0A");
    return out;
}

QString UploadFile(const QString& partName, const QString& file, const QString& url, const QString& fields)
{
    HttpClient client;

    const QUrl target(url, QUrl::TolerantMode);
    if (!HttpClient::isFetchable(target)) {
        ShowSendError(QStringLiteral("Dirección no válida: %1").arg(url));
        return QString();
    }

    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    // The file is a child of the form, and the form later becomes a child of the reply, so both
    // last as long as the sending reads from them.
    auto* content = new QFile(file, form);
    if (!content->open(QIODevice::ReadOnly)) {
        // Put together before the form is deleted, since that deletes the file object and its
        // error text too.
        const QString reason = QStringLiteral("no se pudo leer el archivo %1: %2")
                                   .arg(QDir::toNativeSeparators(file), content->errorString());
        delete form;
        ShowSendError(reason);
        return QString();
    }
    form->append(FilePart(partName, QFileInfo(file).fileName(), content));
    const NameValueList fieldList = NameValueList::fromText(fields);
    for (const QString& line : fieldList.lines()) {
        if (!line.isEmpty())
            form->append(FieldPart(line));
    }

    QNetworkReply* reply = client.manager().post(client.makeRequest(target), form);
    form->setParent(reply);
    const HttpResult result = client.waitFor(reply);
    if (!result.ok) {
        ShowSendError(result.errorText);
        return QString();
    }

    const QString answer = ReplyText(result.body);
    if (answer == QLatin1String("OK")) {
        const QString postSave = fieldList.value(QStringLiteral("POSTSAVE"));
        if (!postSave.isEmpty()) {
            // The address is the web server's data: it may lead nowhere but back to that server.
            const QUrl next(postSave, QUrl::TolerantMode);
            // The value is not resolved against the upload's URL, so a relative one such as /done
            // has no scheme or host and is refused.
            const QString refused = ServerDataAddress::refusal(next, target);
            if (refused.isEmpty())
                client.get(next.toString(QUrl::FullyEncoded)); // a courtesy call: its outcome changes nothing
            else
                AppLog().Write(QStringLiteral("POSTSAVE no pedido: ") + refused);
        }
    }
    return answer;
}

} // namespace tervio
