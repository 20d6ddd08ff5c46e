#pragma once

#include "IWordProcessor.h"

#include <memory>

class QObject;

namespace tervio::office {

class OfficeService;

// The word processor over LibreOffice: one office process for the whole program, started in the
// background at start-up so the first editor does not wait for it, and a document host per editor.
class LibreOfficeWordProcessor : public IWordProcessor
{
public:
    LibreOfficeWordProcessor();
    ~LibreOfficeWordProcessor() override;

    bool IsInstalled() const override;
    std::unique_ptr<IDocumentHost> createHost(QWidget* parent) override;

    // Warm-up: starts the office in the background; never shows anything, failures are logged.
    void start();
    // Ends the office at shutdown.
    void stop();

    OfficeService& service() { return *m_service; }

private:
    std::unique_ptr<OfficeService> m_service;
};

} // namespace tervio::office
