// One empty window of the panel's size: what Qt itself costs to start,
// paint and sit idle.
#include "Harness.h"

#include <QWidget>

int main(int argc, char *argv[])
{
    korvex::bench::BenchApplication app(argc, argv);
    QWidget window;
    window.setFixedSize(319, 250);
    app.watch(&window, nullptr);
    window.show();
    return QApplication::exec();
}
