#pragma once

#include <QString>

namespace tervio::office {

// The office's private user profile, created fresh for each run of the program so that nothing the
// user or another program did to their own office settings can change how reports are shown.
class OfficeProfile
{
public:
    // folder: the profile's root; programFolder: the office's program folder (bootstraprc, versionrc).
    OfficeProfile(QString folder, QString programFolder);

    const QString& folder() const { return m_folder; }
    // The -env:UserInstallation value.
    QString userInstallationUrl() const;

    // Creates the folder and writes the seed. Returns false when the folder cannot be written.
    bool create() const;
    // The seeded settings (registrymodifications.xcu): Spanish, and no first-start wizard, tips,
    // autosave or recovery of the office's own, lock files or "keep current format" question; the
    // office version is taken from the installation so the start does not run the upgrade path.
    QByteArray seed() const;
    // Deletes the folder and everything in it.
    void remove() const;

    // The office registers its bundled extensions on the first start in a new profile and then asks to
    // be started again. A copy of that registration, kept in `cache` after a start, spares the second
    // start next time; it is used only for the same office build.
    void keepExtensions(const QString& cache) const;
    bool seedExtensions(const QString& cache) const;

    // "7.4" from the ProductKey of bootstraprc; empty when unknown.
    static QString productVersion(const QString& programFolder);

private:
    QString m_folder;
    QString m_programFolder;
};

} // namespace tervio::office
