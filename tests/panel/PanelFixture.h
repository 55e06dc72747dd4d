// A shown frmMain on the scripted fake device, with access to its controls
// by name, for the tests of the Qt window itself.
#pragma once

#include "../scenarios/FakeDevice.h"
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

    [[nodiscard]] QString log() const { return QString::fromStdString(window->logText()); }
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

    [[nodiscard]] QString focus() const
    {
        const QWidget *focused = window->focusWidget();
        return focused != nullptr ? focused->objectName() : QStringLiteral("(none)");
    }
};

} // namespace korvex::test
