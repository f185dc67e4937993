// Build tool: renders an operating manual from its Markdown source into an A4 PDF.
//
//   kzr-manual [--version TEXT] SOURCE IMAGEDIR OUTPUT
//
// Images named in SOURCE are looked up in IMAGEDIR; a missing one is drawn as a placeholder
// and reported as a warning on stderr, so the build goes on without it. Runs on Qt's offscreen
// platform: no display is needed. The command line is read and the PDF written as the other
// tools do (ToolRun): a bad argument or a file that cannot be read or written ends it with one
// line on stderr and a nonzero exit, OUTPUT left as it was and never one of its inputs.

#include "ManualRenderer.h"
#include "ManualSource.h"
#include "ToolArguments.h"
#include "ToolRun.h"

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <string>
#include <vector>

namespace {

// Far above any manual's text.
constexpr std::uint64_t maxSourceBytes = 16ull << 20;

const kzr::ToolSyntax syntax{
    "kzr-manual",
    "usage: kzr-manual [--version TEXT] SOURCE IMAGEDIR OUTPUT\n"
    "Renders the Markdown manual SOURCE (a header block of \"key: value\" lines between two\n"
    "\"---\" lines, then the body) into the A4 PDF OUTPUT, with the program version TEXT on its\n"
    "title page. Images named in SOURCE are looked up in IMAGEDIR; a missing one is drawn as a\n"
    "placeholder with a warning. OUTPUT is replaced whole or left as it was.\n",
    {{"--version", "TEXT"}}};

int run(const kzr::ToolArguments &arguments) {
    const auto &files = arguments.positional({"SOURCE", "IMAGEDIR", "OUTPUT"});
    const std::string &sourcePath = files[0];
    const std::string &outputPath = files[2];
    const std::string text = kzr::readInputFile(sourcePath, maxSourceBytes);
    QString problem;
    const auto source = kzr::ManualSource::parse(QString::fromUtf8(text), problem);
    if (!source)
        throw kzr::ToolError(sourcePath + ": " + problem.toStdString());

    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt wants a private runtime folder; build machines often have none.
    QTemporaryDir runtimeDir;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && runtimeDir.isValid())
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir.path()));
    // Qt takes no options from the tool's command line.
    int qtArgc = 1;
    char program[] = "kzr-manual";
    char *qtArgv[] = {program, nullptr};
    const QGuiApplication app(qtArgc, qtArgv);

    kzr::ManualRenderer::Options options;
    options.imageDir = QFile::decodeName(files[1].c_str());
    options.version = QString::fromLocal8Bit(
        QByteArray::fromStdString(arguments.value("--version").value_or("")));
    kzr::ManualRenderer renderer(options);
    const std::optional<QByteArray> pdf = renderer.render(*source);
    for (const QString &warning : renderer.warnings())
        kzr::printToolError(syntax.tool, "warning: " + sourcePath + ": " + warning.toStdString());
    if (!pdf)
        throw kzr::ToolError("cannot write " + outputPath + ": " + renderer.error().toStdString());
    std::vector<std::string> inputs{sourcePath};
    for (const QString &image : renderer.imageFiles())
        inputs.push_back(QFile::encodeName(image).toStdString());
    kzr::writeOutputFile(outputPath,
                         std::string_view(pdf->constData(), static_cast<std::size_t>(pdf->size())),
                         inputs);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    return kzr::runTool(syntax, argc, argv, run);
}
