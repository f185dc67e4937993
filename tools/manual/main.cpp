// Build tool: renders an operating manual from its Markdown source into an A4 PDF.
//
//   kzr-manual [--version TEXT] SOURCE IMAGEDIR OUTPUT
//
// Images named in SOURCE are looked up in IMAGEDIR; a missing one is drawn as a placeholder
// and reported as a warning on stderr, so the build goes on without it. Runs on Qt's offscreen
// platform: no display is needed.

#include "ManualRenderer.h"
#include "ManualSource.h"

#include <QFile>
#include <QGuiApplication>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>

namespace {

void printLine(const QString &line) {
    std::fprintf(stderr, "kzr-manual: %s\n", line.toLocal8Bit().constData());
}

int usage(const QString &problem) {
    printLine(problem);
    std::fprintf(stderr, "usage: kzr-manual [--version TEXT] SOURCE IMAGEDIR OUTPUT\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt wants a private runtime folder; build machines often have none.
    QTemporaryDir runtimeDir;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && runtimeDir.isValid())
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir.path()));
    QGuiApplication app(argc, argv);

    QStringList arguments = QCoreApplication::arguments().mid(1);
    kzr::ManualRenderer::Options options;
    if (arguments.size() >= 2 && arguments.first() == QLatin1String("--version")) {
        options.version = arguments.at(1);
        arguments = arguments.mid(2);
    }
    if (arguments.size() != 3)
        return usage(QStringLiteral("needs a source, an image folder and an output path"));
    const QString &sourcePath = arguments.at(0);
    options.imageDir = arguments.at(1);
    const QString &outputPath = arguments.at(2);

    QFile sourceFile(sourcePath);
    if (!sourceFile.open(QIODevice::ReadOnly)) {
        printLine(QStringLiteral("cannot read %1: %2").arg(sourcePath, sourceFile.errorString()));
        return 1;
    }
    QString problem;
    const auto source = kzr::ManualSource::parse(QString::fromUtf8(sourceFile.readAll()), problem);
    if (!source) {
        printLine(QStringLiteral("%1: %2").arg(sourcePath, problem));
        return 1;
    }

    kzr::ManualRenderer renderer(options);
    const bool written = renderer.render(*source, outputPath);
    for (const QString &warning : renderer.warnings())
        printLine(QStringLiteral("warning: %1: %2").arg(sourcePath, warning));
    if (!written) {
        printLine(renderer.error());
        return 1;
    }
    return 0;
}
