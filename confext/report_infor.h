#pragma once

// The status report object a host reads after a report message: one value and two ordered maps
// from a 64-bit id to a value, every access under one lock.

#include "confext/cx_object.h"

#include <map>
#include <mutex>

class CRoportInfor : public CXObject, public IXReportPick, public IXReportSet {
public:
    CRoportInfor();
    ~CRoportInfor() override;

    HRESULT NonDelegatingQueryInterface(const IID& iid, void** object) override;

    // IUnknown of both parts (one set of slots serves both bases).
    HRESULT QueryInterface(const IID& iid, void** object) override;
    uint32_t AddRef() override;
    uint32_t Release() override;

    HRESULT GetValue(int* value) override;
    HRESULT GetItemCount(int* count, int fromA) override;
    HRESULT GetItemA(int index, uint64_t* id, int* value) override;
    HRESULT GetItemB(int index, uint64_t* id, int* value) override;

    HRESULT SetValue(int value) override;
    HRESULT SetItemA(uint32_t idLow, uint32_t idHigh, int value) override;
    HRESULT SetItemB(uint32_t idLow, uint32_t idHigh, int value) override;

private:
    std::mutex m_lock;
    int32_t m_value = 0;
    std::map<uint64_t, int32_t> m_itemsA;
    std::map<uint64_t, int32_t> m_itemsB;
};

// The six report messages' numbers in the process-wide table of registered names. A static
// initialiser of this library registers all six when the library loads (RegisterReportMessages);
// asking again gives the same numbers.
uint32_t ReportMessage(const char16_t* name);
void RegisterReportMessages();
