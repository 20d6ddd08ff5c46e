/*
 * Forwards start, stop and host creation to one OfficeService that this object owns and shares
 * between the hosts it makes.
 */
#include "LibreOfficeWordProcessor.h"

#include "OfficeService.h"
#include "UnoDocumentHost.h"

#include "SystemRoutines.h"

namespace tervio::office {

LibreOfficeWordProcessor::LibreOfficeWordProcessor() : m_service(std::make_unique<OfficeService>()) {}

LibreOfficeWordProcessor::~LibreOfficeWordProcessor()
{
    stop();
}

bool LibreOfficeWordProcessor::IsInstalled() const
{
    return IsWordInstalled();
}

std::unique_ptr<IDocumentHost> LibreOfficeWordProcessor::createHost(QWidget* parent)
{
    // Asked for here too, so a host can be made without an earlier start() call.
    m_service->start();
    return std::make_unique<UnoDocumentHost>(*m_service, parent);
}

void LibreOfficeWordProcessor::start()
{
    m_service->start();
}

void LibreOfficeWordProcessor::stop()
{
    m_service->stop();
}

} // namespace tervio::office
