// A shown frmMain on a FakeDevice, with access to its controls by name.
#pragma once

#include "FakeDevice.h"
#include "frmMain.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QTest>
#include <memory>

namespace korvex::test {

struct PanelFixture
{
    FakeDevice device;
    std::unique_ptr<frmMain> window = std::make_unique<frmMain>(device);

    PanelFixture()
    {
        device.observer = [this] { return describe(); };
        window->show();
        window->activateWindow();
        (void)QTest::qWaitForWindowExposed(window.get());
    }

    template <class W = QWidget>
    W *get(const char *name) const
    {
        auto *widget = window->findChild<W *>(QLatin1String(name));
        if (widget == nullptr)
            qFatal("no control named %s", name);
        return widget;
    }
    QAbstractButton *button(const char *name) const { return get<QAbstractButton>(name); }

    [[nodiscard]] QString log() const { return window->logText(); }
    [[nodiscard]] QString devIdText() const { return get<QLineEdit>("EditDevID")->text(); }

    void click(const char *name) const { QTest::mouseClick(button(name), Qt::LeftButton); }
    // A click delivered by the next yield of whatever handler is running.
    void postClick(const char *name) const
    {
        QAbstractButton *target = button(name);
        QMetaObject::invokeMethod(
            target, [target] { QTest::mouseClick(target, Qt::LeftButton); }, Qt::QueuedConnection);
    }
    // Any action delivered by the next yield.
    template <class F>
    void post(F action) const
    {
        QMetaObject::invokeMethod(window.get(), std::move(action), Qt::QueuedConnection);
    }

    void connectDevice(std::int16_t id = 1)
    {
        device.connectId = id;
        click("BtnConnect");
        device.forget();
    }

    // Enabled state of the three scan buttons as "C S E" letters (upper
    // case when enabled), plus the focus, e.g. "c s E focus=btnEndScan".
    [[nodiscard]] QString buttons() const
    {
        auto mark = [this](const char *name, QChar letter) {
            return button(name)->isEnabled() ? letter.toUpper() : letter.toLower();
        };
        return QString(mark("BtnConnect", u'c')) + u' ' + mark("btnStartScan", u's') + u' ' + mark("btnEndScan", u'e');
    }
    [[nodiscard]] QString focus() const
    {
        const QWidget *focused = window->focusWidget();
        return focused != nullptr ? focused->objectName() : QStringLiteral("(none)");
    }
    [[nodiscard]] QString describe() const
    {
        return buttons() + QStringLiteral(" focus=") + focus() + QStringLiteral(" running=")
               + QString::number(window->module().ScanRunning) + QStringLiteral(" log=") + log();
    }
};

} // namespace korvex::test
