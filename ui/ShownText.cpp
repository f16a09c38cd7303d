/*
 * Stateless helpers that leave their argument unchanged; wherever they cut or break text, a
 * surrogate pair stays whole.
 */
#include "ShownText.h"

#include "platform/text/Sanitize.h"

#include <QTextBoundaryFinder>

namespace shownText {

QString sanitized(const QString &text) {
    // Held in a local because the view passed below points into these bytes.
    const QByteArray utf8 = text.toUtf8();
    return QString::fromStdString(
        platform::sanitizeText(std::string_view(utf8.constData(), std::size_t(utf8.size()))));
}

QString clipped(const QString &text, qsizetype maxChars) {
    if (maxChars <= 0)
        return {};
    qsizetype chars = 0, cut = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The second half of a pair was counted with its first; an unpaired half counts as one
        // character.
        if (text.at(i).isLowSurrogate() && i > 0 && text.at(i - 1).isHighSurrogate())
            continue;
        // The ellipsis takes the last allowed place: with maxChars 3, "abcd" is cut at 2 and gives
        // "ab…", while "abc" returns whole.
        if (chars == maxChars - 1)
            cut = i;
        if (++chars > maxChars)
            return text.first(cut) + QChar(0x2026);
    }
    return text;
}

QString shortened(const QString &text) {
    constexpr qsizetype kEnd = 150;
    if (text.size() <= 2 * kEnd)
        return text;
    // Sizes here are UTF-16 units: a pair starting at index 149 would be split, so the head
    // shrinks to 149.
    const qsizetype head = text.at(kEnd - 1).isHighSurrogate() ? kEnd - 1 : kEnd;
    const qsizetype tail = text.at(text.size() - kEnd).isLowSurrogate() ? kEnd - 1 : kEnd;
    return text.first(head) + QChar(0x2026) + text.last(tail);
}

QString breakable(const QString &text) {
    // Up to this many characters a word fits any box and any tip on the screen whole.
    constexpr qsizetype kLongWord = 30;
    const QChar zeroWidthSpace(0x200B);
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        if (text.at(i).isSpace()) {
            out += text.at(i++);
            continue;
        }
        qsizetype end = i;
        while (end < text.size() && !text.at(end).isSpace())
            ++end;
        const QStringView word = QStringView(text).sliced(i, end - i);
        if (word.size() <= kLongWord) {
            out += word;
        } else {
            // Between characters as the reader sees them: never inside a surrogate pair or
            // before a combining mark.
            QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, word);
            qsizetype from = 0;
            // The boundary at the word's end is excluded, so no break trails the word; the rest is
            // appended after the loop. A word of 31 plain letters gets 30 breaks.
            for (qsizetype at = graphemes.toNextBoundary(); at > 0 && at < word.size();
                 at = graphemes.toNextBoundary()) {
                out += word.sliced(from, at - from);
                out += zeroWidthSpace;
                from = at;
            }
            out += word.sliced(from);
        }
        i = end;
    }
    return out;
}

} // namespace shownText
