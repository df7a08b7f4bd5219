/*
 * Parses a subcommand's arguments against its TCommandSpec and builds the help text from the same
 * spec. ParseArgs walks the list once and sorts each word: it is a positional argument, a request
 * for help, or an option looked up by FindOption. Option values are stored in TParsedArgs.
 * Afterwards the positional count is checked, unless help was asked for. Every problem is thrown
 * as EUsageError with a one-line message.
 */
#include "cli/CliArgs.h"

#include <algorithm>

namespace orvalis::cli {

namespace {

const TOptionSpec* FindOption(const TCommandSpec& ASpec, const QString& AName)
{
    const auto it =
        std::find_if(ASpec.Options.begin(), ASpec.Options.end(), [&](const TOptionSpec& o) { return o.Name == AName; });
    // Null for a name the spec does not list, which ParseArgs turns into an "unknown option"
    // error.
    return it == ASpec.Options.end() ? nullptr : &*it;
}

}  // namespace

TParsedArgs ParseArgs(const TCommandSpec& ASpec, const QStringList& AArgs)
{
    TParsedArgs result;
    bool optionsEnded = false;
    for (qsizetype i = 0; i < AArgs.size(); ++i) {
        const QString& arg = AArgs[i];
        // A lone "-" counts as positional, as do everything after "--" and any word not starting
        // with '-'.
        if (optionsEnded || !arg.startsWith('-') || arg == "-") {
            result.Positional.append(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            result.Help = true;
            continue;
        }
        // Short options other than -h are refused, so "-x" and a bare negative number such as "-5"
        // fail here unless they follow "--" or are taken as an option's value.
        if (!arg.startsWith("--"))
            throw EUsageError(QString("unknown option '%1'").arg(arg));
        QString name = arg.mid(2);
        QString value;
        bool hasInlineValue = false;
        if (const qsizetype eq = name.indexOf('='); eq >= 0) {
            value = name.mid(eq + 1);
            name = name.left(eq);
            hasInlineValue = true;
        }
        const TOptionSpec* option = FindOption(ASpec, name);
        if (!option)
            throw EUsageError(QString("unknown option '--%1'").arg(name));
        // Has covers flags and valued options alike, so "--json --json" fails as well as a
        // repeated "--order".
        if (result.Has(name))
            throw EUsageError(QString("option '--%1' given twice").arg(name));
        if (option->ValueName.isEmpty()) {
            if (hasInlineValue)
                throw EUsageError(QString("option '--%1' takes no value").arg(name));
            // Flags are stored as "1"; callers only ask Has.
            result.Set(name, QStringLiteral("1"));
            continue;
        }
        // For "--gate 1e6 2e6" both words are taken; with "--gate=1e6 2e6" the inline value counts
        // as the first.
        if (option->ValueCount > 1) {
            // Every value is taken as it is, so a negative number is a value, not an option.
            QStringList values;
            if (hasInlineValue)
                values << value;
            while (values.size() < option->ValueCount) {
                if (i + 1 >= AArgs.size())
                    throw EUsageError(QString("option '--%1' needs %2 values (%3)")
                                          .arg(name)
                                          .arg(option->ValueCount)
                                          .arg(option->ValueName));
                values << AArgs[++i];
            }
            result.SetList(name, values);
            continue;
        }
        if (!hasInlineValue) {
            if (i + 1 >= AArgs.size())
                throw EUsageError(QString("option '--%1' needs a value (%2)").arg(name, option->ValueName));
            // The next word is taken even when it starts with '-', so "--order -3" yields "-3" for
            // the caller to range-check.
            value = AArgs[++i];
        }
        result.Set(name, value);
    }
    if (!result.Help) {
        const auto count = result.Positional.size();
        if (count < ASpec.MinPositional) {
            throw EUsageError(ASpec.MinPositional == 1 ? QStringLiteral("a file name is missing")
                                                       : QStringLiteral("arguments are missing"));
        }
        if (count > ASpec.MaxPositional)
            throw EUsageError(QString("unexpected argument '%1'").arg(result.Positional[ASpec.MaxPositional]));
    }
    return result;
}

QString HelpText(const TCommandSpec& ASpec)
{
    QString text = QString("Usage: orvalis-cli %1 %2\n\n%3\n").arg(ASpec.Name, ASpec.Synopsis, ASpec.Description);
    std::vector<std::pair<QString, QString>> rows;
    for (const TOptionSpec& o : ASpec.Options)
        rows.emplace_back(o.ValueName.isEmpty() ? "--" + o.Name : "--" + o.Name + " " + o.ValueName, o.Help);
    rows.emplace_back(QStringLiteral("-h, --help"), QStringLiteral("show this help"));
    qsizetype width = 0;
    for (const auto& r : rows)
        width = std::max(width, r.first.size());
    text += "\nOptions:\n";
    for (const auto& r : rows)
        text += "  " + r.first.leftJustified(width + 2) + r.second + "\n";
    if (!ASpec.Example.isEmpty())
        text += "\nExample:\n  " + ASpec.Example + "\n";
    return text;
}

}  // namespace orvalis::cli
