// The statistics values: template values that print a counter of a status block.
//
// CGlobalStatisticValue reads a 32-bit field of the global status block, CServiceStatisticValue
// one of a service instance's block, and CServiceStatisticText the NUL-terminated service name
// of an instance's block (server/status_block.h). Each read is made under the block's named
// mutex with a 1000 ms wait; the field is read also when the wait timed out (an aligned 32-bit read
// is atomic). Without a block a number prints 0 and the text prints nothing. Arguments are
// ignored.
//
// The global values are bound by RegisterStatisticsTags (tags/statistics_tags.cc)
// into the handler scope; the service values are bound by CServerInstance::Start into the
// site's scope and name their instance without owning it (the instance owns the scope they
// live in). They sit with the status blocks they read, below the tag modules, so that the
// instance can bind them. The objects are read-only after
// construction and take no lock of their own.
#pragma once

#include "templates/template_value.h"

class CServerInstance;
class CTextBuffer;

class CGlobalStatisticValue : public CTemplateValue {
  public:
    CGlobalStatisticValue(int nOffset, BOOL bSigned) : m_nOffset(nOffset), m_bSigned(bSigned) {}
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;

    int m_nOffset;
    BOOL m_bSigned;
};

class CServiceStatisticValue : public CTemplateValue {
  public:
    CServiceStatisticValue(CServerInstance* pInstance, int nOffset, BOOL bSigned)
        : m_pInstance(pInstance), m_nOffset(nOffset), m_bSigned(bSigned) {}
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;

    CServerInstance* m_pInstance;
    int m_nOffset;
    BOOL m_bSigned;
};

class CServiceStatisticText : public CTemplateValue {
  public:
    CServiceStatisticText(CServerInstance* pInstance, int nOffset)
        : m_pInstance(pInstance), m_nOffset(nOffset) {}
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;

    CServerInstance* m_pInstance;
    int m_nOffset;
};

namespace core {

// The global statistics that RegisterStatisticsTags binds, in their order.
struct GlobalStatistic {
    const char* pszName;
    int nOffset;
};
extern const GlobalStatistic kGlobalStatistics[10];

}  // namespace core
