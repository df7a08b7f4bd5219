// The main window's file commands: Touchstone files opened, saved and dropped, the pictures,
// calibration files through the calibration dialog, the readme, and demo-mode devices from files.
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QRadioButton>
#include <QSaveFile>
#include <stdexcept>

#include "app/measuring/CalibDlg.h"
#include "app/shell/Main.h"
#include "app/shell/ReadmeFile.h"
#include "core/PathGuard.h"
#include "app/shell/ReadmeWindow.h"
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
    CheckOutputPath(AFileName.toStdString());
    QSaveFile f(AFileName);
    if (!f.open(QIODevice::WriteOnly) || !AImage.save(&f, "PNG") || !f.commit())
        throw EFileError("Cannot create file \"" + AFileName.toStdString() + "\". " + f.errorString().toStdString());
}

// Writes a picture as SVG, drawn anew by APaint on an ASize surface, atomically as WritePng does.
void WriteSvg(const std::function<void(QPainter&)>& APaint, QSize ASize, const QString& AFileName)
{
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
    if (!f.open(QIODevice::WriteOnly) || f.write(buffer.data()) != buffer.data().size() || !f.commit())
        throw EFileError("Cannot create file \"" + AFileName.toStdString() + "\". " + f.errorString().toStdString());
}

}  // namespace

QString TMainForm::AskFile(TFileDialogRequest ARequest)
{
    if (!ARequest.Parent)
        ARequest.Parent = this;
    return FOptions.Ui.FileDialog ? FOptions.Ui.FileDialog(ARequest) : QString();
}

void TMainForm::OpenSnpFile(const QString& AFileName)
{
    Guarded([&] {
        // A file that cannot be read, or holds no data point, leaves everything as it was.
        TTouchstoneData d = ReadTouchstoneData(AFileName.toStdString());
        if (!d.Reflection.empty())
            ReflModeRadioButton->setChecked(true);
        else
            TransModeRadioButton->setChecked(true);
        ReplaceResults([&] {
            return FSweep->FillFromFile(std::move(d.Reflection), std::move(d.Transmission), std::move(d.TwoPort));
        });
    });
}

void TMainForm::LoadSnPfileMNUClick()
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
    return QString("%1 Files (*.%1);;%1 Files, dB and angle (*.%1);;%1 Files, real and imaginary (*.%1);;"
                   "%1 Files, Touchstone 2.0 (*.%1);;All Files (*)")
        .arg(AExt);
}

TTouchstoneVersion VersionOfFilter(const QString& AFilter)
{
    return AFilter.contains(QLatin1String("Touchstone 2.0")) ? TTouchstoneVersion::tv2 : TTouchstoneVersion::tv1;
}

TTouchstoneFormat FormatOfFilter(const QString& AFilter)
{
    if (AFilter.contains(QLatin1String("dB and angle")))
        return TTouchstoneFormat::tfDB;
    if (AFilter.contains(QLatin1String("real and imaginary")))
        return TTouchstoneFormat::tfRI;
    return TTouchstoneFormat::tfMA;
}
}  // namespace

void TMainForm::SaveS1PFileMNUClick()
{
    QString filter;
    TFileDialogRequest r = SaveRequest(QStringLiteral("Save S1P File"), TouchstoneFilters("s1p"), "s1p");
    r.SelectedFilter = &filter;
    const QString name = AskFile(r);
    if (!name.isEmpty())
        WriteTouchstoneFile(name.toStdString(), Res->GetS11(), TScanArray(), FormatOfFilter(filter),
                            VersionOfFilter(filter));
}

void TMainForm::SaveS2PFileMNUClick()
{
    QString filter;
    TFileDialogRequest r = SaveRequest(QStringLiteral("Save S2P File"), TouchstoneFilters("s2p"), "s2p");
    r.SelectedFilter = &filter;
    const QString name = AskFile(r);
    if (name.isEmpty())
        return;
    // A loaded two-port file goes back whole; a transmission measurement has S21 only.
    if (const TTwoPortData full = Res->GetTwoPort(); !full.Empty())
        WriteTouchstoneTwoPort(name.toStdString(), full, FormatOfFilter(filter), VersionOfFilter(filter));
    else
        WriteTouchstoneFile(name.toStdString(), TScanArray(), Res->GetS21(), FormatOfFilter(filter),
                            VersionOfFilter(filter));
}

QImage TMainForm::ChartImage() const
{
    return Smith->isVisible() ? Smith->RenderImage() : Chart->RenderImage();
}

void TMainForm::SaveImage(const QImage& AImage, const std::function<void(QPainter&)>& APaint)
{
    TFileDialogRequest r = SaveRequest(QStringLiteral("Save Image"),
                                       QStringLiteral("PNG Files (*.png);;SVG Files (*.svg);;All Files (*)"),
                                       QStringLiteral("png"));
    r.FileName = FLastImageName;  // one dialog for both pictures: it offers the last name again
    const QString name = AskFile(r);
    if (name.isEmpty())
        return;
    FLastImageName = name;
    // The name's extension decides: a drawing in SVG, else the pixels as PNG.
    if (name.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive))
        WriteSvg(APaint, AImage.size(), name);
    else
        WritePng(AImage, name);
}

void TMainForm::SaveChartImageMNUClick()
{
    const QImage image = ChartImage();
    SaveImage(image, [this, size = image.size()](QPainter& APainter) {
        if (Smith->isVisible())
            Smith->Paint(APainter, size);
        else
            Chart->Paint(APainter, size);
    });
}

QImage TMainForm::CircuitImage() const
{
    return RlcFrame1->Bitmap();
}

void TMainForm::SaveRlcImageMNUClick()
{
    const QImage image = RlcFrame1->Bitmap().convertToFormat(QImage::Format_RGB888);
    SaveImage(image, [this, size = image.size()](QPainter& APainter) { RlcFrame1->Paint(APainter, size); });
}

void TMainForm::LoadCalibrationDataMNUClick()
{
    CalibrationDialog->LoadBtnClick();
}

void TMainForm::SaveCalibrationDataMNUClick()
{
    CalibrationDialog->SaveBtnClick();
}

void TMainForm::ViewReadmeMNUClick()
{
    const QString folder =
        FOptions.ProgramFolder.isEmpty() ? QCoreApplication::applicationDirPath() : FOptions.ProgramFolder;
    // A missing readme shows nothing (the desktop would report it otherwise).
    const QString readme = FindReadme(folder);
    if (readme.isEmpty())
        return;
    // Without a desktop that opens it (no launcher, no handler for text files), the program's own
    // window shows it.
    if (!FOptions.Ui.OpenDocument || !FOptions.Ui.OpenDocument(QUrl::fromLocalFile(readme)))
        ShowReadmeWindow(this, readme);
}

bool TMainForm::DropFiles(const QStringList& AFileNames)
{
    if (AFileNames.size() != 1)
        return false;
    const QString& name = AFileNames.constFirst();
    if (name.isEmpty() || name.size() > 2048 || !QFileInfo(name).isFile())
        return false;
    OpenSnpFile(name);
    return true;
}

void TMainForm::dragEnterEvent(QDragEnterEvent* AEvent)
{
    if (AEvent->mimeData()->hasUrls())
        AEvent->acceptProposedAction();
}

void TMainForm::dropEvent(QDropEvent* AEvent)
{
    QStringList names;
    for (const QUrl& url : AEvent->mimeData()->urls())
        names << (url.isLocalFile() ? url.toLocalFile() : QString());
    DropFiles(names);
    AEvent->acceptProposedAction();
}

void TMainForm::SimulatorDeviceFromFile()
{
    TFileDialogRequest r;
    r.Title = QStringLiteral("Device from Touchstone File");
    r.Filter = QStringLiteral("SnP Files (*.s1p *.s2p *.ts);;All Files (*)");
    const QString name = AskFile(r);
    if (name.isEmpty())
        return;
    const TTouchstoneData d = ReadTouchstoneData(name.toStdString());
    const TScanArray& refl = d.Reflection;
    const TScanArray& data = refl.empty() ? d.Transmission : refl;
    std::vector<double> freqs;
    std::vector<TSimComplex> values;
    for (const TScanPoint& p : data) {
        freqs.push_back(p.Freq);
        values.emplace_back(p.Value.Re, p.Value.Im);
    }
    SetSimulatorDevice(refl.empty() ? TSimDevice::FromTransmission(freqs, values)
                                    : TSimDevice::FromImpedance(freqs, values));
}

}  // namespace orvalis
