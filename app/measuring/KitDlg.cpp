/*
 * Builds the calibration kit editor: one labelled line edit for each key in KitKeys, filled and
 * read back through the kit's INI text form. SetKit renders the kit with KitText, parses that text
 * and copies each key's string into its field. Kit does the reverse: it writes the fields into an
 * empty TIniFile and hands it to ReadKit, which does the checking. accept calls Kit only to check
 * it, shows any exception through the error-box callback and leaves the dialog open.
 */
#include "app/measuring/KitDlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "calibration/IniFile.h"

namespace orvalis {

namespace {

// The unit of each key as the kit's definition gives it.
const char* UnitOf(const QString& AKey)
{
    // A key missing from this table gets no unit and is labelled by its name alone, as Name is.
    static const std::map<QString, const char*> units = {
        {"OpenC0", "fF"},        {"OpenC1", "1e-27 F/Hz"}, {"OpenC2", "1e-36 F/Hz²"}, {"OpenC3", "1e-45 F/Hz³"},
        {"OpenDelay", "ps"},     {"OpenLoss", "GΩ/s"},     {"OpenZ0", "Ω"},           {"ShortL0", "pH"},
        {"ShortL1", "1e-24 H/Hz"}, {"ShortL2", "1e-33 H/Hz²"}, {"ShortL3", "1e-42 H/Hz³"}, {"ShortDelay", "ps"},
        {"ShortLoss", "GΩ/s"},   {"ShortZ0", "Ω"},         {"LoadR", "Ω"},            {"LoadL", "pH"},
        {"LoadDelay", "ps"},     {"ThruDelay", "ps"},
    };
    const auto it = units.find(AKey);
    return it == units.end() ? "" : it->second;
}

}  // namespace

TKitDialog::TKitDialog(QWidget* AParent, TErrorBoxProc AErrorBox) : QDialog(AParent), FErrorBox(std::move(AErrorBox))
{
    setObjectName(QStringLiteral("KitDialog"));
    setWindowTitle(QStringLiteral("Calibration Kit"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    auto* form = new QFormLayout;
    // Fields is a map keyed by name, so SetKit and Kit visit the edits in key order, not in the
    // form's row order.
    for (const char* key : KitKeys) {
        const QString name = QString::fromLatin1(key);
        auto* edit = new QLineEdit(this);
        edit->setObjectName(name);
        const QString unit = QString::fromUtf8(UnitOf(name));
        // A label reads e.g. "OpenC0, fF"; a key without a unit shows its bare name.
        form->addRow(unit.isEmpty() ? name : name + QStringLiteral(", ") + unit, edit);
        Fields[name] = edit;
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    OkBtn = buttons->button(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &TKitDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* lay = new QVBoxLayout(this);
    lay->addLayout(form);
    lay->addWidget(buttons);
    // The fields start with a default-constructed kit's values.
    SetKit(TCalKit{});
}

void TKitDialog::SetKit(const TCalKit& AKit)
{
    // The kit's own file text gives each number exactly as a file would hold it.
    const TIniFile ini = TIniFile::FromText(KitText(AKit));
    for (const auto& [key, edit] : Fields)
        edit->setText(QString::fromStdString(ini.ReadString(KitSection, key.toStdString())));
}

TCalKit TKitDialog::Kit() const
{
    TIniFile ini;
    for (const auto& [key, edit] : Fields) {
        // One line per value: a line break typed into the name would start another key.
        QString text = edit->text();
        text.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
        ini.WriteString(KitSection, key.toStdString(), text.toStdString());
    }
    // An empty field means the ideal value, as a missing key does in a file.
    for (const auto& [key, edit] : Fields)
        if (edit->text().trimmed().isEmpty() && key != QStringLiteral("Name"))
            ini.DeleteKey(KitSection, key.toStdString());
    // ReadKit checks every value and raises on a malformed one; "the kit editor" is given as the
    // source it names.
    return ReadKit(ini, "the kit editor");
}

void TKitDialog::accept()
{
    // The kit is built only to be checked; the result is dropped.
    try {
        (void)Kit();
    } catch (const std::exception& e) {
        // Without an error box the dialog still stays open, with no message shown.
        if (FErrorBox)
            FErrorBox(this, QString::fromStdString(e.what()), std::nullopt);
        return;
    }
    QDialog::accept();
}

}  // namespace orvalis
