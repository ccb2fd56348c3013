#pragma once

// The XML document events build their elements in: elements are counted objects over libxml2
// nodes of one document, which each element keeps alive.

#include "confext/palvoro.h"

struct IXMLDOMDocument : IUnknown {
    // 3: a new element, not attached anywhere.
    virtual HRESULT createElement(const char16_t* tagName, IXMLDOMElement** element) = 0;

protected:
    ~IXMLDOMDocument() = default;
};

// Creates a document for the programmatic name "Microsoft.XMLDOM"; any other name fails (E_FAIL).
HRESULT CreateXmlDocument(const char16_t* progId, IXMLDOMDocument** document);
