#pragma once

#include <QProxyStyle>

// Qt asks for a tip again after the pointer rests a while; with this style only the test asks.
class NoHoverTips : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *data) const override {
        if (hint == SH_ToolTip_WakeUpDelay)
            return 3600 * 1000;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }
};
