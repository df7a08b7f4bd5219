#pragma once
// Command-line options of one subcommand: a small table of options, the parser and the help
// text built from the same table, so the help never lists an option the parser does not know.
#include <QMap>
#include <QString>
#include <QStringList>
#include <vector>

namespace orvalis::cli {

struct TOptionSpec {
    QString Name;       // without the leading "--"
    QString ValueName;  // empty for a flag
    QString Help;
    int ValueCount = 1;  // values after the option ("--gate START STOP": 2); ValueName names them all
};

struct TCommandSpec {
    QString Name;
    QString Summary;      // one line for the list of commands
    QString Synopsis;     // the usage line after "orvalis-cli <name> "
    QString Description;  // one paragraph
    std::vector<TOptionSpec> Options;
    int MinPositional = 0;
    int MaxPositional = 0;
    QString Example;  // one command line
};

// A command line that does not fit its command; the message says why.
class EUsageError {
public:
    explicit EUsageError(QString AMessage) : Message(std::move(AMessage)) {}
    QString Message;
};

class TParsedArgs {
public:
    bool Help = false;
    QStringList Positional;

    bool Has(const QString& AName) const { return FValues.contains(AName); }
    // The option's value, or ADefault when it was not given.
    QString Value(const QString& AName, const QString& ADefault = {}) const { return FValues.value(AName, ADefault); }
    void Set(const QString& AName, const QString& AValue) { FValues.insert(AName, AValue); }
    // All values of an option that takes several (Value() gives them joined by a blank).
    QStringList Values(const QString& AName) const { return FLists.value(AName, {Value(AName)}); }
    void SetList(const QString& AName, const QStringList& AValues)
    {
        FLists.insert(AName, AValues);
        Set(AName, AValues.join(' '));
    }

private:
    QMap<QString, QString> FValues;
    QMap<QString, QStringList> FLists;
};

// Parses the arguments after the command name: "--name value", "--name=value", flags, "-h" and
// "--help", "--" ending the options. Raises EUsageError for an unknown option, a missing value,
// a value given to a flag, an option given twice or a wrong number of positional arguments
// (the count is not checked when help is asked for).
TParsedArgs ParseArgs(const TCommandSpec& ASpec, const QStringList& AArgs);

// The command's help: usage line, description, options and an example.
QString HelpText(const TCommandSpec& ASpec);

}  // namespace orvalis::cli
