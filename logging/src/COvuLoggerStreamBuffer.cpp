#include "COvuLogger.h"

COvuLoggerStreamBuffer::COvuLoggerStreamBuffer(COvuLogger* owner) : m_owner(owner) {}

COvuLoggerStreamBuffer::~COvuLoggerStreamBuffer() {
    if (m_lineText.empty()) return;
    try {
        m_owner->Write(0, m_level, m_lineText.c_str(), nullptr, 0);
    } catch (...) {
        // A failing service while the stream goes away: the line is lost,
        // destruction completes.
    }
    m_lineText.clear();
}

COvuLoggerStreamBuffer::int_type COvuLoggerStreamBuffer::overflow(int_type ch) {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return 0;
    const char c = static_cast<char>(ch);
    if (c == '\n') {
        // Blank lines vanish. If Write throws, the line stays pending and the
        // stream enters its bad state.
        if (!m_lineText.empty()) {
            m_owner->Write(0, m_level, m_lineText.c_str(), nullptr, 0);
            m_lineText.clear();
        }
        return ch;
    }
    m_lineText.push_back(c);
    return ch;
}
