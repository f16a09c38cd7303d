// The sanitizer's table of invisible code points against ICU, and the names it must not let pass.
#include "platform/text/Sanitize.h"

#include <QTest>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unicode/uversion.h>

// Holds platform::sanitizeText, isInvisible, isBlank and showsNothing against two sources: ICU's
// character properties and texts written out by hand. Two tests walk the whole code space, derive
// the expected answer for a code point from ICU and gather the mismatches into one message. That
// message ends with versions(), because a table made for another Unicode than ICU's differs
// without any fault in the code. The data-driven tests feed raw text and compare the result, which
// must also pass through the sanitizer a second time unchanged.
Q_DECLARE_METATYPE(std::string)

namespace {

// U+FFFD as UTF-8: the payload bits of EF BF BD are F, 3F and 3D, and 0xF000 + 0xFC0 + 0x3D is
// 0xFFFD.
const std::string kFffd = "\xEF\xBF\xBD";

// The macro checks nothing, so `c` must be a code point that UTF-8 can carry; the full sweep skips
// surrogates before calling this. U+034F, for example, becomes CD 8F. The length is handed to the
// string explicitly, so U+0000 gives a string of one zero byte and not an empty one.
std::string utf8(UChar32 c) {
    char buf[U8_MAX_LENGTH];
    int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, c);
    return std::string(buf, static_cast<std::size_t>(n));
}

// Neither test is enough alone. U+2065 is unassigned and has no telling category, so only the
// default-ignorable property finds it; U+0600 is a format character without that property, so only
// the switch below finds it.
bool invisibleByIcu(UChar32 c) {
    if (u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT))
        return true;
    switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
        return true;
    default:
        return false;
    }
}

// Ends the messages of the failing comparisons, so that a version mismatch can be told from a
// wrong table entry.
QString versions() {
    UVersionInfo icu;
    u_getUnicodeVersion(icu);
    const platform::UnicodeVersion table = platform::invisibleTableVersion();
    return QStringLiteral("the table is of Unicode %1.%2, this ICU (%3) of Unicode %4.%5")
        .arg(table.major)
        .arg(table.minor)
        .arg(QString::fromLatin1(U_ICU_VERSION))
        .arg(icu[0])
        .arg(icu[1]);
}

} // namespace

class TestSanitize : public QObject {
    Q_OBJECT
private slots:
    void icuKnowsTheTablesUnicode();
    void everyCodePointAsIcuSays();
    void names_data();
    void names();
    void replacedAndKept_data();
    void replacedAndKept();
    void blankAsIcuSays();
    void showsNothing_data();
    void showsNothing();
};

// A newer Unicode assigns new format characters: the table must then be made again.
void TestSanitize::icuKnowsTheTablesUnicode() {
    UVersionInfo icu;
    u_getUnicodeVersion(icu);
    const platform::UnicodeVersion table = platform::invisibleTableVersion();
    // Only major and minor are compared; the other fields that ICU fills in play no part. The test
    // is for equality, so an ICU older than the table fails here as well.
    QVERIFY2(icu[0] == table.major && icu[1] == table.minor,
             qPrintable(versions() + QStringLiteral(": run scripts/make-invisible-table with "
                                                    "unicode-data of ICU's version")));
}

// Each code point alone, through the decoder too: one U+FFFD exactly where ICU calls it
// invisible, the same bytes everywhere else.
void TestSanitize::everyCodePointAsIcuSays() {
    QStringList wrong;
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
        if (U_IS_SURROGATE(c))
            continue; // not valid UTF-8; the decoding tests cover them
        const bool invisible = invisibleByIcu(c);
        const std::string raw = utf8(c);
        const std::string shown = platform::sanitizeText(raw);
        // The table lookup and the whole text path are checked separately, since either could be
        // wrong while the other is right. A code point that fails both is still listed once.
        if (platform::isInvisible(static_cast<char32_t>(c)) != invisible ||
            shown != (invisible ? kFffd : raw)) {
            // Caps the message: 20 code points, then a single "..." as the 21st entry, after which
            // neither branch is taken. The walk itself goes on to the end.
            if (wrong.size() < 20)
                wrong << QStringLiteral("U+%1 (%2)")
                             .arg(c, 4, 16, QLatin1Char('0'))
                             .toUpper()
                             .arg(invisible ? "invisible" : "visible");
            else if (wrong.size() == 20)
                wrong << QStringLiteral("...");
        }
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("not as ICU says: ") + wrong.join(", ") +
                                         QStringLiteral("; ") + versions()));
}

void TestSanitize::names_data() {
    QTest::addColumn<std::string>("raw");
    QTest::addColumn<std::string>("shown");
    using S = std::string;
    const S r = kFffd;
    // Each of these showed as "firefox": combining grapheme joiner, Khmer inherent vowel,
    // Mongolian variation selector, an unassigned ignorable, emoji variation selector,
    // variation selector 17, musical symbol beam, an unassigned tag.
    for (const char32_t x :
         {0x034Fu, 0x17B4u, 0x180Bu, 0x2065u, 0xFE0Fu, 0xE0100u, 0x1D173u, 0xE0002u}) {
        // The code point is padded to at least four digits, so 0x34F gives the row
        // "fire<U+034F>fox"; longer ones such as E0100 are not cut.
        const QByteArray row =
            "fire<U+" + QByteArray::number(x, 16).toUpper().rightJustified(4, '0') + ">fox";
        QTest::newRow(row.constData()) << S("fire" + utf8(x) + "fox") << S("fire" + r + "fox");
    }
    // Has a format category but is not default-ignorable, so a table built from the ignorable
    // property alone would let it through.
    QTest::newRow("Arabic number sign") << S("\u0600"
                                             "42")
                                        << S(r + "42");
    QTest::newRow("Arabic end of ayah, prepended") << S("\u0605x\u06DD") << S(r + "x" + r);
    QTest::newRow("zero-width joiner") << S("sys\u200Dtemd") << S("sys" + r + "temd");
    QTest::newRow("left-to-right mark") << S("a\u200Eb") << S("a" + r + "b");
    QTest::newRow("right-to-left override") << S("wx\u202Egnp.exe") << S("wx" + r + "gnp.exe");
    QTest::newRow("line and paragraph separators") << S("a\u2028b\u2029") << S("a" + r + "b" + r);
    QTest::newRow("newline of a typed text") << S("rm -rf\n/") << S("rm -rf" + r + "/");
    // The opposite case: by category a letter, replaced only because it is default-ignorable.
    QTest::newRow("Hangul filler") << S("\u3164") << r;
    // Letters, marks and symbols stay as they are.
    QTest::newRow("accented name") << S("Jürgen-Café") << S("Jürgen-Café");
    // The accent stays a code point of its own after the "e": the text is neither composed nor
    // stripped of marks.
    QTest::newRow("combining accent") << S("Cafe\u0301") << S("Cafe\u0301");
    QTest::newRow("emoji") << S("\U0001F600 top") << S("\U0001F600 top");
    QTest::newRow("Hebrew and CJK")
        << S("\u05E9\u05DC\u05D5\u05DD \u65E5\u672C") << S("\u05E9\u05DC\u05D5\u05DD \u65E5\u672C");
    // These spaces have a width and are kept here; a text made only of such spaces is a matter for
    // showsNothing.
    QTest::newRow("no-break and thin spaces") << S("a\u00A0b\u2009c") << S("a\u00A0b\u2009c");
}

void TestSanitize::names() {
    QFETCH(std::string, raw);
    QFETCH(std::string, shown);
    QCOMPARE(platform::sanitizeText(raw), shown);
    // Sanitizing twice must equal sanitizing once, which requires U+FFFD itself to count as
    // visible.
    QCOMPARE(platform::sanitizeText(shown), shown);
}

void TestSanitize::replacedAndKept_data() {
    QTest::addColumn<std::string>("raw");
    QTest::addColumn<std::string>("shown");
    using S = std::string;
    const S r = kFffd;
    // Each replaced code point and each invalid sequence gives exactly one U+FFFD.
    QTest::newRow("right-to-left override") << S("wx\u202Egnp.exe") << S("wx" + r + "gnp.exe");
    QTest::newRow("first strong isolate") << S("a\u2068b") << S("a" + r + "b");
    QTest::newRow("left-to-right isolate") << S("a\u2066b") << S("a" + r + "b");
    QTest::newRow("zero-width joiner") << S("sys\u200Dtemd") << S("sys" + r + "temd");
    QTest::newRow("zero-width space") << S("\u200B") << r;
    QTest::newRow("byte order mark") << S("\uFEFFinit") << S(r + "init");
    QTest::newRow("line separator") << S("a\u2028b") << S("a" + r + "b");
    // Two neighbours give two replacements; a run is not merged into one.
    QTest::newRow("word joiner and invisible plus") << S("\u2060\u2064") << S(r + r);
    QTest::newRow("soft hyphen") << S("ab\u00ADc") << S("ab" + r + "c");
    QTest::newRow("Arabic letter mark") << S("\u061C") << r;
    QTest::newRow("Mongolian vowel separator") << S("\u180E") << r;
    QTest::newRow("interlinear annotation") << S("\uFFF9x\uFFFB") << S(r + "x" + r);
    QTest::newRow("language tag") << S("\U000E0001") << r;
    QTest::newRow("tag letters") << S("a\U000E0041\U000E007F") << S("a" + r + r);
    // The literal is split because \x takes every hex digit that follows: "\x85b" would be read as
    // one escape, swallowing the letter.
    QTest::newRow("C1 control NEL") << S("a\xC2\x85"
                                         "b")
                                    << S("a" + r + "b");
    QTest::newRow("C0 control and DEL") << S("a\tb\x7F") << S("a" + r + "b" + r);
    QTest::newRow("cut two-byte sequence") << S("ab\xC3") << S("ab" + r);
    // The two bytes that begin a valid sequence count as one error, and the "x" that breaks it off
    // is kept, not consumed with them.
    QTest::newRow("cut three-byte sequence") << S("\xE2\x80"
                                                  "x")
                                             << S(r + "x");
    QTest::newRow("cut four-byte sequence") << S("\xF0\x9F\x98") << r;
    QTest::newRow("lone continuation bytes") << S("\x80\x80") << S(r + r);
    // After ED only 80 to 9F may follow, so A0 cannot continue it. ED, A0 and 80 are then three
    // separate errors, unlike the cut sequences above, whose bytes are a valid beginning.
    QTest::newRow("surrogate") << S("\xED\xA0\x80") << S(r + r + r);
    // After F4 the second byte may be 8F at most, so 90 already breaks the sequence and each of
    // the four bytes is replaced alone.
    QTest::newRow("beyond U+10FFFF") << S("\xF4\x90\x80\x80") << S(r + r + r + r);
    // Neighbours of the replaced ranges, and letters of any script, stay; U+2065 and U+E0100
    // are default-ignorable, so they go too.
    const S kept = "Ärger \u00AC\u00AE \u200A\u2010 \u2065 \u206F\u2070 "
                   "\u05E9\u05DC\u05D5\u05DD \u0645\u0631\u062D\u0628\u0627 "
                   "\u65E5\u672C \U0001F600 \uFFFC \U000E0100";
    // The pairs sit on the edges of replaced ranges: U+00AC and U+00AE enclose the soft hyphen,
    // U+200A and U+2010 enclose U+200B to U+200F. U+206F is replaced while U+2070, right after it,
    // stays.
    QTest::newRow("ordinary text of any script")
        << kept
        << S("Ärger \u00AC\u00AE \u200A\u2010 " + r + " " + r +
             "\u2070 \u05E9\u05DC\u05D5\u05DD \u0645\u0631\u062D\u0628\u0627 "
             "\u65E5\u672C \U0001F600 \uFFFC " +
             r);
}

void TestSanitize::replacedAndKept() {
    QFETCH(std::string, raw);
    QFETCH(std::string, shown);
    QCOMPARE(platform::sanitizeText(raw), shown);
    QCOMPARE(platform::sanitizeText(shown), shown);
}

// Blank: the space separators as ICU has them, and the Braille blank, which is drawn as nothing;
// nothing else, and nothing the sanitizer replaces.
void TestSanitize::blankAsIcuSays() {
    QStringList wrong;
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
        // ICU files U+2800 under symbols, not space separators, so it has to be named here.
        const bool blank = u_charType(c) == U_SPACE_SEPARATOR || c == 0x2800;
        // The second half keeps the two sets apart: a code point both blank and invisible would
        // become U+FFFD before anything could ask whether it is blank.
        if (platform::isBlank(static_cast<char32_t>(c)) != blank || (blank && invisibleByIcu(c)))
            wrong << QStringLiteral("U+%1").arg(c, 4, 16, QLatin1Char('0')).toUpper();
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("not as ICU says: ") + wrong.join(", ") +
                                         QStringLiteral("; ") + versions()));
}

void TestSanitize::showsNothing_data() {
    QTest::addColumn<std::string>("raw");
    QTest::addColumn<bool>("nothing"); // once sanitized
    using S = std::string;
    QTest::newRow("empty") << S() << true;
    QTest::newRow("spaces") << S("   ") << true;
    QTest::newRow("ideographic spaces") << S("　　") << true;
    QTest::newRow("Braille blanks") << S("⠀⠀⠀") << true;
    QTest::newRow("no-break, thin and narrow spaces") << S("   ") << true;
    QTest::newRow("Hangul filler: replaced, so it shows") << S("ㅤ") << false;
    QTest::newRow("zero-width space: replaced, so it shows") << S("​") << false;
    QTest::newRow("tab: replaced, so it shows") << S("	") << false;
    QTest::newRow("a letter among spaces") << S(" 　x ") << false;
    // The space alone would be blank, but the combining mark on it is drawn, so one mark is enough
    // to make the text show.
    QTest::newRow("an accent on a space") << S(" ́") << false;
    QTest::newRow("a dot") << S(".") << false;
}

void TestSanitize::showsNothing() {
    QFETCH(std::string, raw);
    QFETCH(bool, nothing);
    // The order matters: an invisible character must first become U+FFFD, which is drawn, before
    // the result is judged.
    QCOMPARE(platform::showsNothing(platform::sanitizeText(raw)), nothing);
}

// Needs no display: only a core application is created.
QTEST_GUILESS_MAIN(TestSanitize)
#include "test_sanitize.moc"
