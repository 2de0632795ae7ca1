// Draws the program's SVG icon as PNG files of the given sizes (square), for the icon theme:
//   render_icon ICON.svg OUTDIR SIZE...   writes OUTDIR/SIZExSIZE/corvina-pkq.png
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

// Renders one SVG at several sizes without needing a display. The arguments are checked first,
// then the SVG, and the sizes are drawn one by one, so files already written stay when a later
// size fails. Exit status 2 means wrong arguments, 1 an unreadable SVG or a failed save.
int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fputs("usage: render_icon ICON.svg OUTDIR SIZE...\n", stderr);
        return 2;
    }
    // Qt picks its platform plugin while QGuiApplication is constructed, so this must be set
    // before it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
    if (!svg.isValid()) {
        std::fprintf(stderr, "render_icon: %s is not a readable SVG\n", argv[1]);
        return 1;
    }
    for (int i = 3; i < argc; ++i) {
        // toInt gives 0 for text that is no number, so the test below refuses "abc" as well as
        // "-5".
        const int size = QByteArray(argv[i]).toInt();
        if (size <= 0)
            return 2;
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds uninitialised pixels.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        svg.render(&painter);
        painter.end();
        // One arg call fills both markers: 48 gives "/48x48".
        const QString folder = QString::fromLocal8Bit(argv[2]) + QStringLiteral("/%1x%1").arg(size);
        QDir().mkpath(folder);
        if (!image.save(folder + QStringLiteral("/corvina-pkq.png"))) {
            std::fprintf(stderr, "render_icon: cannot write %s\n", qPrintable(folder));
            return 1;
        }
    }
    return 0;
}
