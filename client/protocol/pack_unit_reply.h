/*
 * Holds the fields of the unit reply between the wire and the program: a sender sets them, sizes a
 * buffer with GetLength and calls Write, a receiver calls Read and then uses the getters.
 */
#pragma once

#include "protocol/pack_base.h"

#include <QString>

// Unit information after login; the header value is the unit id.
class CPackUnitReply : public CPackBase {
public:
    CPackUnitReply();

    const QString& GetUnitName() const { return m_unitName; }
    const QString& GetOrgUpdateTime() const { return m_orgUpdateTime; }
    const QString& GetLogoPath() const { return m_logoPath; }
    const QString& GetTitle() const { return m_title; }
    uint32_t GetSizeLimit() const { return m_sizeLimit; }
    uint16_t GetFlags() const { return m_flags; }

    void SetUnitName(const QString& v) { m_unitName = v; }
    void SetOrgUpdateTime(const QString& v) { m_orgUpdateTime = v; }
    void SetLogoPath(const QString& v) { m_logoPath = v; }
    void SetTitle(const QString& v) { m_title = v; }
    void SetSizeLimit(uint32_t v) { m_sizeLimit = v; }
    void SetFlags(uint16_t v) { m_flags = v; }

    uint32_t GetLength() override;
    void Write(uint8_t* buffer) override;
    // Returns 1 on success, 0 when the header or a required field cannot be read; fields read
    // before the failure keep their new values.
    int Read(const uint8_t* buffer, uint32_t length) override;

private:
    QString m_unitName;
    QString m_orgUpdateTime;
    QString m_logoPath;
    QString m_title;
    uint32_t m_sizeLimit = 0;
    uint16_t m_flags = 0;
};
