// Request interception and credentials. Not wired yet: plain conversions send every request to
// the network unchanged.
#include "client/PdfClient.h"

bool PdfClient::OnCertificateError(BrowserPtr, int, const std::string&, std::shared_ptr<chromium::Callback>) {
    // Request interception and certificate decisions: not part of plain conversions yet.
    return false;
}

std::shared_ptr<chromium::ResourceRequestHandler> PdfClient::GetResourceRequestHandler(
    BrowserPtr, FramePtr, chromium::RequestPtr, bool, bool, const std::string&, bool&) {
    // Request interception is not wired yet: every request goes to the network unchanged.
    return nullptr;
}

bool PdfClient::GetAuthCredentials(BrowserPtr, const std::string&, bool, const std::string&, int, const std::string&,
                                   const std::string&, std::shared_ptr<chromium::AuthCallback>) {
    return false;
}
