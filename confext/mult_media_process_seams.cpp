// Lets the suites drive the capture and render components against a recording stack and host
// without starting the worker, the stack library or the audio terminal.

#include "confext/mult_media_process.h"
#include "confext/xml_dom.h"

void CMultMediaProcess::AdoptStackForTest(VideoStack* stack) {
    for (int i = 0; i < tarnwick::kStackInterfaceCount; ++i) {
        m_pStackIf[i] = nullptr;
        if (stack)
            stack->GetInterface(i, &m_pStackIf[i], stack);
    }
}

void CMultMediaProcess::SetHostForTest(IUnknown* host) {
    m_pMainApp = host;
    m_pXmlDoc.Reset();
    if (host)
        CreateXmlDocument(u"Microsoft.XMLDOM", m_pXmlDoc.ReleaseAndGetAddressOf());
}
