/*
 * Builds the main window's status line and diagnostics strip as plain strings from values gathered
 * elsewhere, and holds the UTF-8 trimming they use. diagnosticsText puts the active session part
 * first, then one part per background USB probe and one per open LAN tab, each group joined with "
 * / ". Message bodies pass through shownMessage, which swaps waveform payloads for a fixed label
 * and otherwise trims them with cutUtf16. No function keeps state between calls.
 */
#include "model/StatusText.h"

#include "support/Tr.h"

namespace scope {

namespace {

// A waveform message is a long base64 text: show its kind instead.
bool isWaveformMessage(const std::string& message) {
    // Only the first five bytes are compared, so a text shorter than five bytes is never a
    // waveform message.
    return message.size() >= 5 && message.compare(0, 5, "{\"D\":") == 0;
}

// units limits the text in UTF-16 code units, not bytes; text that is not valid UTF-8 comes back
// empty from cutUtf16.
std::string shownMessage(const std::string& message, std::size_t units, const std::string& waveform) {
    return isWaveformMessage(message) ? waveform : cutUtf16(message, units);
}

// The separator goes only between parts: {"x","y","z"} gives "x / y / z", one part gives itself
// and no parts give an empty string.
std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out += " / ";
        out += parts[i];
    }
    return out;
}

} // namespace

std::string measurementStatus(const std::string& rateText, bool running, bool triggered) {
    return formatText(SCOPE_TR("StatusText", "采样率: %1    |    运行状态: %2    |    触发状态: %3"),
                      {rateText,
                       running ? SCOPE_TR("StatusText", "正在采集") : SCOPE_TR("StatusText", "已暂停"),
                       triggered ? SCOPE_TR("StatusText", "已触发") : SCOPE_TR("StatusText", "等待")});
}

// For example lanStatus "L", notice "N" and measurement "M" give "L · N    |    M"; with an empty
// notice the " · " is left out.
std::string statusLine(const std::string& lanStatus, const std::string& notice,
                       const std::string& measurement) {
    std::string line = lanStatus;
    if (!notice.empty())
        line += " · " + notice;
    return line + "    |    " + measurement;
}

std::string diagnosticsText(const DiagnosticsInput& in) {
    const std::string waveform = SCOPE_TR("StatusText", "<波形数据>");
    std::string text;
    if (in.hasActive) {
        const auto& a = in.active;
        // Eight counters of the active session fill the translated template in order; its last
        // message, when not empty, follows trimmed to 200 units.
        text = formatText(SCOPE_TR("StatusText", "A=%1 I=%2 CH=%3 帧=%4 D=%5 点=%6 坏=%7 异常=%8"),
                          {std::to_string(a.board), std::to_string(a.uniqueId),
                           std::to_string(a.channelCount), std::to_string(a.frames),
                           std::to_string(a.lastDataLength), std::to_string(a.lastPoints),
                           std::to_string(a.badFrames), std::to_string(a.anomalies)});
        if (!a.lastMessage.empty())
            text += " · " + shownMessage(a.lastMessage, 200, waveform);
    } else {
        text = SCOPE_TR("StatusText", "未连接");
    }

    std::vector<std::string> probes;
    for (const auto& p : in.probes) {
        std::string part =
            formatText(SCOPE_TR("StatusText", "步%1 发%2 收%3"),
                       {std::to_string(p.step), std::to_string(p.txMessages), std::to_string(p.rxBytes)});
        // A probe's message is appended only once it has received bytes, trimmed to 40 units; LAN
        // entries carry no message.
        if (p.rxBytes > 0 && !p.lastMessage.empty())
            part += " " + shownMessage(p.lastMessage, 40, waveform);
        probes.push_back(std::move(part));
    }
    // Each group states its own count, so two probes add " · USB×2 " followed by their parts
    // joined with " / ".
    if (!probes.empty())
        text += " · USB×" + std::to_string(probes.size()) + " " + joined(probes);

    std::vector<std::string> lan;
    for (const auto& l : in.lan)
        lan.push_back(
            std::to_string(l.uniqueId) + "@" + l.address + " " +
            formatText(SCOPE_TR("StatusText", "步%1 发%2 收%3"),
                       {std::to_string(l.step), std::to_string(l.txMessages), std::to_string(l.rxBytes)}));
    if (!lan.empty())
        text += " · WiFi×" + std::to_string(lan.size()) + " " + joined(lan);
    return text;
}

// Walks the text one code point at a time, taking the length from the lead byte and checking each
// continuation byte, and counts UTF-16 units as it goes.
std::string cutUtf16(const std::string& utf8, std::size_t units) {
    std::size_t i = 0;
    std::size_t counted = 0;
    std::size_t cut = std::string::npos;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(utf8[k]); };
    while (i < utf8.size()) {
        const unsigned char b = byte(i);
        std::size_t length = 0;
        std::uint32_t cp = 0;
        if (b < 0x80) {
            length = 1;
            cp = b;
        } else if ((b & 0xE0) == 0xC0) {
            length = 2;
            cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            length = 3;
            cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            length = 4;
            cp = b & 0x07;
        } else {
            return {};
        }
        if (i + length > utf8.size())
            return {};
        for (std::size_t k = 1; k < length; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80)
                return {};
            cp = (cp << 6) | (byte(i + k) & 0x3F);
        }
        // Overlong forms, values past U+10FFFF and surrogate code points all make the whole text
        // invalid.
        const bool overlong =
            (length == 2 && cp < 0x80) || (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
        if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return {};
        // Code points from U+10000 up take a surrogate pair in UTF-16.
        const std::size_t width = cp >= 0x10000 ? 2 : 1;
        // The cut is the start of the first character that would overflow: with units 3, "ab" and
        // then a four-byte character of width 2 give 2 + 2 > 3, so the result is "ab".
        if (cut == std::string::npos && counted + width > units)
            cut = i; // keep validating the rest: invalid text reads as empty as a whole
        counted += width;
        i += length;
    }
    // No cut means the whole text fits and is returned as it is.
    return cut == std::string::npos ? utf8 : utf8.substr(0, cut);
}

} // namespace scope
