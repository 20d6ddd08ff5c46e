/*
 * Registers the program's hotkeys as GNOME custom shortcuts that run it with `--action <name>`,
 * and takes them out again. Each hotkey has its own settings entry (name, command, binding) at a
 * path with our prefix, and a separate list names the entries GNOME uses. Write and Remove both
 * look up the schemas first, then read the list, and leave the user's own entries alone. Write
 * fills a new entry before listing it, while Remove shortens the list before it clears the
 * entries. Both end with a sync, and problems come back in the Outcome.
 */
#include "GnomeShortcuts.h"

#include <QRegularExpression>
#include <QSet>
#include <memory>
#include <vector>

// GIO's own GSettings, not the gsettings program: no process and no command line to build, the same
// back end GNOME uses (dconf; a key file in tests), and a key's type read from its schema (the binding is a
// string in GNOME 43 and a list in later ones). Its headers name a struct member `signals`, a Qt keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

namespace tervio::GnomeShortcuts {

namespace {

const char* const ListSchema = "org.gnome.settings-daemon.plugins.media-keys";
const char* const EntrySchema = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
const char* const ListKey = "custom-keybindings";
const QString ListPath = QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/");
// This prefix is the only mark that an entry is ours. If it changed, entries written earlier would
// pass for the user's own, and Remove would leave them behind.
const QString OurPrefix = ListPath + QStringLiteral("tervio-desktop-");

struct SchemaUnref
{
    void operator()(GSettingsSchema* schema) const { g_settings_schema_unref(schema); }
};
struct ObjectUnref
{
    void operator()(gpointer object) const { g_object_unref(object); }
};
using SchemaPtr = std::unique_ptr<GSettingsSchema, SchemaUnref>;
using SettingsPtr = std::unique_ptr<GSettings, ObjectUnref>;

struct Schemas
{
    SchemaPtr list;
    SchemaPtr entry;
    bool bindingIsList = false;

    bool ok() const { return list && entry; }
};

// Checks every schema and key used later, because GSettings aborts the whole program when one is
// missing. The two pointers are filled only at the end, so ok() is false after any early return.
Schemas Lookup()
{
    Schemas schemas;
    GSettingsSchemaSource* source = g_settings_schema_source_get_default(); // not ours to free
    if (!source)
        return schemas;
    // TRUE also searches the parent sources, such as the system-wide schemas behind the user's
    // own.
    SchemaPtr list(g_settings_schema_source_lookup(source, ListSchema, TRUE));
    SchemaPtr entry(g_settings_schema_source_lookup(source, EntrySchema, TRUE));
    if (!list || !entry || !g_settings_schema_has_key(list.get(), ListKey))
        return schemas;
    for (const char* key : {"name", "command", "binding"}) {
        if (!g_settings_schema_has_key(entry.get(), key))
            return schemas;
    }
    GSettingsSchemaKey* binding = g_settings_schema_get_key(entry.get(), "binding");
    // The type belongs to the key object, so the comparison has to come before the unref.
    schemas.bindingIsList =
        g_variant_type_equal(g_settings_schema_key_get_value_type(binding), G_VARIANT_TYPE_STRING_ARRAY);
    g_settings_schema_key_unref(binding);
    schemas.list = std::move(list);
    schemas.entry = std::move(entry);
    return schemas;
}

// GSettings refuses (loudly) a path that is not "/…/" without empty parts; the user's list may hold one.
bool UsablePath(const QString& path)
{
    // "/a/b/" passes; "a/b/", "/a/b" and "/a//b/" do not.
    return path.startsWith(QLatin1Char('/')) && path.endsWith(QLatin1Char('/')) && !path.contains(QStringLiteral("//"));
}

// The list schema has a fixed path and is opened without one; the entry schema has none and needs
// the path of the entry.
SettingsPtr Open(GSettingsSchema* schema, const QString& path = QString())
{
    const QByteArray bytes = path.toUtf8();
    return SettingsPtr(g_settings_new_full(schema, nullptr, path.isEmpty() ? nullptr : bytes.constData()));
}

QStringList ReadList(GSettings* media)
{
    QStringList out;
    gchar** paths = g_settings_get_strv(media, ListKey);
    for (gchar** p = paths; p && *p; ++p)
        out << QString::fromUtf8(*p);
    g_strfreev(paths);
    return out;
}

bool WriteList(GSettings* media, const QStringList& paths)
{
    // `raw` only borrows pointers into these arrays, so they must live until the call at the end,
    // which also expects a closing null.
    QList<QByteArray> bytes;
    for (const QString& path : paths)
        bytes << path.toUtf8();
    std::vector<const gchar*> raw;
    for (const QByteArray& b : bytes)
        raw.push_back(b.constData());
    raw.push_back(nullptr);
    return g_settings_set_strv(media, ListKey, raw.data()) != FALSE;
}

// Goes by the type of the value itself, so callers need not know which form this GNOME uses. One
// string gives a list of one.
QStringList ReadBindings(GSettings* entry)
{
    QStringList out;
    GVariant* value = g_settings_get_value(entry, "binding");
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
        out << QString::fromUtf8(g_variant_get_string(value, nullptr));
    } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING_ARRAY)) {
        const gchar** list = g_variant_get_strv(value, nullptr);
        for (const gchar** p = list; p && *p; ++p)
            out << QString::fromUtf8(*p);
        // Only the array is ours; the strings in it belong to `value`, so they are copied before
        // the unref below.
        g_free(list);
    }
    g_variant_unref(value);
    return out;
}

bool WriteEntry(GSettings* entry, bool bindingIsList, const QString& name, const QString& command,
                const QString& binding)
{
    const QByteArray accelerator = binding.toUtf8();
    const gchar* one[] = {accelerator.constData(), nullptr};
    GVariant* value = bindingIsList ? g_variant_new_strv(one, 1) : g_variant_new_string(accelerator.constData());
    // Stops at the first refusal, so the binding is set only once its command has been accepted.
    return g_settings_set_string(entry, "name", name.toUtf8().constData()) &&
           g_settings_set_string(entry, "command", command.toUtf8().constData()) &&
           g_settings_set_value(entry, "binding", value); // takes the floating value
}

void ClearEntry(GSettings* entry)
{
    // A reset drops the stored value and brings back the schema's default, which is not the same
    // as storing an empty text.
    for (const char* key : {"name", "command", "binding"})
        g_settings_reset(entry, key);
}

Outcome Missing()
{
    Outcome outcome;
    outcome.problem = QStringLiteral("este equipo no tiene los atajos de teclado de GNOME (esquema %1)")
                          .arg(QLatin1String(ListSchema));
    return outcome;
}

Outcome Refused()
{
    Outcome outcome;
    outcome.problem = QStringLiteral("la configuración de GNOME no admite cambios en los atajos de teclado "
                                     "(bloqueada por el administrador)");
    return outcome;
}

} // namespace

bool Available()
{
    return Lookup().ok();
}

// For the character T this gives "<Super>T" or "<Control><Alt>T".
QString Accelerator(const HotkeyDefinition& key)
{
    return (key.super ? QStringLiteral("<Super>") : QStringLiteral("<Control><Alt>")) +
           QChar::fromLatin1(key.character);
}

// Gives one spelling to accelerators that mean the same keys, for comparison only.
// "<Primary><Alt>T" and "<Alt><Control>t" both become "<alt><control>t". Text without a key, such
// as "" or "<Control>", gives an empty string.
QString NormalizedAccelerator(const QString& accelerator)
{
    static const QRegularExpression form(QStringLiteral("^((?:<[A-Za-z0-9_]+>)*)([^<>\\s]+)$"));
    const QRegularExpressionMatch match = form.match(accelerator.trimmed());
    if (!match.hasMatch())
        return {};
    QStringList modifiers;
    static const QRegularExpression one(QStringLiteral("<([A-Za-z0-9_]+)>"));
    for (auto it = one.globalMatch(match.captured(1)); it.hasNext();) {
        const QString name = it.next().captured(1).toLower();
        QString canonical = name;
        if (name == QLatin1String("primary") || name == QLatin1String("control") || name == QLatin1String("ctrl") ||
            name == QLatin1String("ctl"))
            canonical = QStringLiteral("control");
        else if (name == QLatin1String("mod1"))
            canonical = QStringLiteral("alt");
        else if (name == QLatin1String("mod4"))
            canonical = QStringLiteral("super");
        // "<Ctrl><Primary>x" names one modifier twice and must count it once.
        if (!modifiers.contains(canonical))
            modifiers << canonical;
    }
    // Sorted, so the order in which the modifiers were written makes no difference.
    modifiers.sort();
    QString out;
    for (const QString& modifier : modifiers)
        out += QLatin1Char('<') + modifier + QLatin1Char('>');
    return out + match.captured(2).toLower();
}

QString Command(const QString& program, const HotkeyDefinition& key)
{
    // GNOME splits the command as a shell would (g_shell_parse_argv), without running a shell.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_/.+,:@%=-]+$"));
    QString quoted = program;
    // A plain path stays as it is; "/opt/my app/run" becomes "'/opt/my app/run'". key.name is
    // added below without quoting, so the table must keep to names that need none.
    if (!plain.match(program).hasMatch()) {
        gchar* text = g_shell_quote(program.toUtf8().constData());
        quoted = QString::fromUtf8(text);
        g_free(text);
    }
    return quoted + QStringLiteral(" --action ") + QLatin1String(key.name);
}

// The path depends only on key.name, so a repeated Write updates the same entry and does not add
// another. Renaming a hotkey in the table gives it a new entry.
QString EntryPath(const HotkeyDefinition& key)
{
    return OurPrefix + QLatin1String(key.name) + QLatin1Char('/');
}

Outcome Write(const QString& program)
{
    const Schemas schemas = Lookup();
    if (!schemas.ok())
        return Missing();
    const SettingsPtr media = Open(schemas.list.get());
    const QStringList before = ReadList(media.get());
    // The combinations the user's own entries already run something with.
    QSet<QString> taken;
    for (const QString& path : before) {
        // Our own entries must not count as taken, or a second Write would skip every key the
        // first one set.
        if (path.startsWith(OurPrefix) || !UsablePath(path))
            continue;
        const SettingsPtr entry = Open(schemas.entry.get(), path);
        for (const QString& binding : ReadBindings(entry.get())) {
            const QString normalized = NormalizedAccelerator(binding);
            if (!normalized.isEmpty())
                taken.insert(normalized);
        }
    }

    Outcome outcome;
    // Starts as a copy, so the user's entries keep their places and the comparison at the end
    // shows whether anything changed.
    QStringList after = before;
    for (const HotkeyDefinition& key : HotkeyTable) {
        const QString path = EntryPath(key);
        const SettingsPtr entry = Open(schemas.entry.get(), path);
        // Compared in normalized form, so a user's "<Primary><Alt>T" also blocks our
        // "<Control><Alt>T".
        if (taken.contains(NormalizedAccelerator(Accelerator(key)))) {
            // One of ours from an earlier time goes too: two entries for one key would both run.
            after.removeAll(path);
            ClearEntry(entry.get());
            outcome.skipped << QLatin1String(key.shortcut);
            continue;
        }
        // A refusal here returns before the list is written, so entries that were new in this run
        // stay unlisted.
        if (!WriteEntry(entry.get(), schemas.bindingIsList,
                        QStringLiteral("Tervio Desktop: ") + HotkeyDescription(key.key), Command(program, key),
                        Accelerator(key)))
            return Refused();
        // Once in the list, where it was; a copy that found its way in twice is taken out.
        const qsizetype first = after.indexOf(path);
        if (first < 0) {
            after << path;
        } else {
            // Goes backwards so that a removal does not shift entries still to be checked. With
            // ours at 0 and 2, `first` is 0, index 2 is removed and index 1 stays.
            for (qsizetype i = after.size() - 1; i > first; --i) {
                if (after.at(i) == path)
                    after.removeAt(i);
            }
        }
        ++outcome.written;
    }
    // When the list is already right it is not written again, so repeating Write only refreshes
    // the entries.
    if (after != before && !WriteList(media.get(), after))
        return Refused();
    // GSettings stores changes in the background; this waits for them, so they are not lost if the
    // program ends soon after.
    g_settings_sync();
    outcome.ok = true;
    return outcome;
}

Outcome Remove()
{
    const Schemas schemas = Lookup();
    if (!schemas.ok())
        return Missing();
    const SettingsPtr media = Open(schemas.list.get());
    const QStringList before = ReadList(media.get());
    QStringList after;
    QStringList ours;
    for (const QString& path : before) {
        // Goes by the prefix and not the table, so entries of hotkeys the table no longer holds
        // are removed too.
        if (path.startsWith(OurPrefix))
            ours << path;
        else
            after << path;
    }
    // Adds table entries the list does not name, since they may still hold values, for instance
    // after a Write whose list was refused.
    for (const HotkeyDefinition& key : HotkeyTable) {
        if (!ours.contains(EntryPath(key)))
            ours << EntryPath(key);
    }
    if (after != before && !WriteList(media.get(), after))
        return Refused();
    for (const QString& path : ours) {
        // A path with our prefix can still be malformed. It has left the list by now, but
        // GSettings could not open it.
        if (!UsablePath(path))
            continue;
        const SettingsPtr entry = Open(schemas.entry.get(), path);
        ClearEntry(entry.get());
    }
    g_settings_sync();
    Outcome outcome;
    outcome.ok = true;
    // Counts the list items taken out, repeated ones included, not the entries cleared. From 5
    // items with 2 of ours it gives 2; with none listed it gives 0, and the outcome is still ok.
    outcome.written = static_cast<int>(before.size() - after.size());
    return outcome;
}

} // namespace tervio::GnomeShortcuts
