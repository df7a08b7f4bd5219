/*
 * Runs the File menu commands. Every file name comes from AskFile, which makes the form the
 * dialog's parent and returns an empty name when no dialog service is installed, so each command
 * treats an empty name as a cancel. A Touchstone file that is read sets the measuring mode and
 * replaces the results through the sweep flow; when saving, the filter the user chose in the
 * dialog decides the data columns and the Touchstone version. Both pictures go through SaveImage,
 * which remembers the last name and picks SVG or PNG by the extension. Both writers use QSaveFile,
 * so the target changes only on commit.
 */
#include "app/shell/FileCommands.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRadioButton>
#include <QSaveFile>
#include <stdexcept>

#include "app/measuring/CalibDlg.h"
#include "app/measuring/MeasuringControls.h"
#include "app/shell/ChartArea.h"
#include "app/shell/Main.h"
#include "app/shell/ReadmeFile.h"
#include "app/shell/ReadmeWindow.h"
#include "core/PathGuard.h"
#include "core/TextFile.h"
#include "results/VnaResults.h"
#include "sim/BoardSim.h"
#include "touchstone/TouchStone.h"
#include "views/ChartFrm.h"
#include "views/RlcFrm.h"
#include "views/SmithFrm.h"

#include <QBuffer>
#include <QPainter>
#include <QSvgGenerator>
#include <functional>

namespace orvalis {

namespace {

// Writes a picture so that a failed save leaves any earlier file as it was; only a regular
// file is replaced.
void WritePng(const QImage& AImage, const QString& AFileName)
{
    // The path is checked before any file is opened.
    CheckOutputPath(AFileName.toStdString());
    QSaveFile f(AFileName);
    // If opening, encoding or committing fails, EFileError is raised with the file's error string.
    // An uncommitted QSaveFile discards its temporary file, so the earlier file stays as it was.
    if (!f.open(QIODevice::WriteOnly) || !AImage.save(&f, "PNG") || !f.commit())
        throw EFileError("Cannot create file \"" + AFileName.toStdString() + "\". " + f.errorString().toStdString());
}

// Writes a picture as SVG, drawn anew by APaint on an ASize surface, atomically as WritePng does.
void WriteSvg(const std::function<void(QPainter&)>& APaint, QSize ASize, const QString& AFileName)
{
    // The whole SVG is first built in memory. The painter and the generator end at the close of
    // the inner scope, which completes the document in the buffer before any bytes go to the file.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        QSvgGenerator svg;
        svg.setOutputDevice(&buffer);
        svg.setSize(ASize);
        svg.setViewBox(QRect(QPoint(0, 0), ASize));
        svg.setTitle(QString::fromLatin1(ApplicationTitle));
        QPainter p(&svg);
        APaint(p);
    }
    QSaveFile f(AFileName);
    // A short write counts as a failure, just as a failed open or commit does.
    if (!f.open(QIODevice::WriteOnly) || f.write(buffer.data()) != buffer.data().size() || !f.commit())
        throw EFileError("Cannot create file \"" + AFileName.toStdString() + "\". " + f.errorString().toStdString());
}

}  // namespace

TFileCommands::TFileCommands(TMainForm& AForm) : FForm(AForm)
{
    setObjectName(QStringLiteral("Files"));
}

QString TFileCommands::AskFile(TFileDialogRequest ARequest)
{
    // A request without a parent gets the main form as its parent.
    if (!ARequest.Parent)
        ARequest.Parent = &FForm;
    return FForm.Ui().FileDialog ? FForm.Ui().FileDialog(ARequest) : QString();
}

void TFileCommands::OpenSnpFile(const QString& AFileName)
{
    FForm.Guarded([&] {
        // A file that cannot be read, or holds no data point, leaves everything as it was.
        TTouchstoneData d = ReadTouchstoneData(AFileName.toStdString());
        // A file with any reflection points switches to reflection mode, otherwise to transmission
        // mode, and this happens before the results are replaced.
        if (!d.Reflection.empty())
            FForm.Measuring->ReflModeRadioButton->setChecked(true);
        else
            FForm.Measuring->TransModeRadioButton->setChecked(true);
        FForm.ReplaceResults([&] {
            // The point arrays are moved into the sweep flow, and d is not used after this.
            return FForm.SweepFlow().FillFromFile(std::move(d.Reflection), std::move(d.Transmission),
                                                  std::move(d.TwoPort));
        });
    });
}

void TFileCommands::LoadSnPfileMNUClick()
{
    TFileDialogRequest r;
    r.Title = QStringLiteral("Load SnP File");
    r.Filter = QStringLiteral("SnP Files (*.s1p *.s2p *.ts);;All Files (*)");
    const QString name = AskFile(r);
    if (!name.isEmpty())
        OpenSnpFile(name);
}

namespace {
TFileDialogRequest SaveRequest(const QString& ATitle, const QString& AFilter, const QString& ASuffix)
{
    TFileDialogRequest r;
    r.Save = true;
    r.Title = ATitle;
    r.Filter = AFilter;
    r.DefaultSuffix = ASuffix;
    return r;
}
}  // namespace

namespace {
// The Touchstone save dialog's filters: the first (magnitude and angle) is today's form and the
// default; the next two choose dB or real/imaginary columns, the last version 2.0 keywords.
QString TouchstoneFilters(const QString& AExt)
{
    // Each %1 becomes the extension, so "s1p" gives "s1p Files (*.s1p)" and so on. The order of
    // the filters matters, since the first one is the default.
    return QString("%1 Files (*.%1);;%1 Files, dB and angle (*.%1);;%1 Files, real and imaginary (*.%1);;"
                   "%1 Files, Touchstone 2.0 (*.%1);;All Files (*)")
        .arg(AExt);
}

TTouchstoneVersion VersionOfFilter(const QString& AFilter)
{
    // The filter is matched by substring, so these labels must stay in step with
    // TouchstoneFilters. "All Files" or an empty selection gives version 1.
    return AFilter.contains(QLatin1String("Touchstone 2.0")) ? TTouchstoneVersion::tv2 : TTouchstoneVersion::tv1;
}

TTouchstoneFormat FormatOfFilter(const QString& AFilter)
{
    // Any other filter, "All Files" included, gives magnitude and angle.
    if (AFilter.contains(QLatin1String("dB and angle")))
        return TTouchstoneFormat::tfDB;
    if (AFilter.contains(QLatin1String("real and imaginary")))
        return TTouchstoneFormat::tfRI;
    return TTouchstoneFormat::tfMA;
}
}  // namespace

void TFileCommands::SaveS1PFileMNUClick()
{
    QString filter;
    TFileDialogRequest r = SaveRequest(QStringLiteral("Save S1P File"), TouchstoneFilters("s1p"), "s1p");
    // The dialog fills filter with the filter the user chose, and that choice then decides the
    // format and the version.
    r.SelectedFilter = &filter;
    const QString name = AskFile(r);
    if (!name.isEmpty())
        WriteTouchstoneFile(name.toStdString(), FForm.Res->GetS11(), TScanArray(), FormatOfFilter(filter),
                            VersionOfFilter(filter));
}

void TFileCommands::SaveS2PFileMNUClick()
{
    QString filter;
    TFileDialogRequest r = SaveRequest(QStringLiteral("Save S2P File"), TouchstoneFilters("s2p"), "s2p");
    r.SelectedFilter = &filter;
    const QString name = AskFile(r);
    if (name.isEmpty())
        return;
    // A loaded two-port file goes back whole; a transmission measurement has S21 only.
    if (const TTwoPortData full = FForm.Res->GetTwoPort(); !full.Empty())
        WriteTouchstoneTwoPort(name.toStdString(), full, FormatOfFilter(filter), VersionOfFilter(filter));
    else
        WriteTouchstoneFile(name.toStdString(), TScanArray(), FForm.Res->GetS21(), FormatOfFilter(filter),
                            VersionOfFilter(filter));
}

void TFileCommands::SaveImage(const QImage& AImage, const std::function<void(QPainter&)>& APaint)
{
    TFileDialogRequest r =
        SaveRequest(QStringLiteral("Save Image"), QStringLiteral("PNG Files (*.png);;SVG Files (*.svg);;All Files (*)"),
                    QStringLiteral("png"));
    r.FileName = FLastImageName;  // one dialog for both pictures: it offers the last name again
    const QString name = AskFile(r);
    if (name.isEmpty())
        return;
    // The name is remembered before the write, so it is offered again even when the write fails.
    FLastImageName = name;
    // The name's extension decides: a drawing in SVG, else the pixels as PNG.
    if (name.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive))
        WriteSvg(APaint, AImage.size(), name);
    else
        WritePng(AImage, name);
}

void TFileCommands::SaveChartImageMNUClick()
{
    const TChartArea& charts = *FForm.Charts;
    const QImage image = charts.ChartImage();
    // The painting lambda runs inside SaveImage while charts is still alive. As ChartImage does,
    // it draws whichever view is visible, the Smith chart first, at the pixel image's size.
    SaveImage(image, [&charts, size = image.size()](QPainter& APainter) {
        if (charts.Smith->isVisible())
            charts.Smith->Paint(APainter, size);
        else
            charts.Chart->Paint(APainter, size);
    });
}

void TFileCommands::SaveRlcImageMNUClick()
{
    TRlcFrame* rlc = FForm.Charts->RlcFrame1;
    // The conversion to RGB888 leaves the PNG without an alpha channel.
    const QImage image = rlc->Bitmap().convertToFormat(QImage::Format_RGB888);
    SaveImage(image, [rlc, size = image.size()](QPainter& APainter) { rlc->Paint(APainter, size); });
}

void TFileCommands::LoadCalibrationDataMNUClick()
{
    FForm.Measuring->CalibrationDialog->LoadBtnClick();
}

void TFileCommands::SaveCalibrationDataMNUClick()
{
    FForm.Measuring->CalibrationDialog->SaveBtnClick();
}

void TFileCommands::ViewReadmeMNUClick()
{
    // A ProgramFolder set in the options takes the place of the executable's folder.
    const QString folder = FForm.Options().ProgramFolder.isEmpty() ? QCoreApplication::applicationDirPath()
                                                                   : FForm.Options().ProgramFolder;
    // A missing readme shows nothing (the desktop would report it otherwise).
    const QString readme = FindReadme(folder);
    if (readme.isEmpty())
        return;
    // Without a desktop that opens it (no launcher, no handler for text files), the program's own
    // window shows it.
    if (!FForm.Ui().OpenDocument || !FForm.Ui().OpenDocument(QUrl::fromLocalFile(readme)))
        ShowReadmeWindow(&FForm, readme);
}

bool TFileCommands::DropFiles(const QStringList& AFileNames)
{
    // Zero files, or two or more, are refused.
    if (AFileNames.size() != 1)
        return false;
    const QString& name = AFileNames.constFirst();
    // The name must hold 1 to 2048 characters and refer to a regular file.
    if (name.isEmpty() || name.size() > 2048 || !QFileInfo(name).isFile())
        return false;
    OpenSnpFile(name);
    return true;
}

void TFileCommands::SimulatorDeviceFromFile()
{
    TFileDialogRequest r;
    r.Title = QStringLiteral("Device from Touchstone File");
    r.Filter = QStringLiteral("SnP Files (*.s1p *.s2p *.ts);;All Files (*)");
    const QString name = AskFile(r);
    if (name.isEmpty())
        return;
    const TTouchstoneData d = ReadTouchstoneData(name.toStdString());
    const TScanArray& refl = d.Reflection;
    // Reflection points are used when there are any, otherwise transmission points.
    const TScanArray& data = refl.empty() ? d.Transmission : refl;
    std::vector<double> freqs;
    std::vector<TSimComplex> values;
    // The frequencies and the complex values are copied into parallel vectors, one entry per
    // point.
    for (const TScanPoint& p : data) {
        freqs.push_back(p.Freq);
        values.emplace_back(p.Value.Re, p.Value.Im);
    }
    // Reflection data builds the device with FromImpedance, transmission data with
    // FromTransmission.
    FForm.SetSimulatorDevice(refl.empty() ? TSimDevice::FromTransmission(freqs, values)
                                          : TSimDevice::FromImpedance(freqs, values));
}

}  // namespace orvalis
