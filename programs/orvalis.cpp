// Orvalis: the vector network analyser's window program.
#include "app/start/Program.h"

int main(int argc, char** argv)
{
    return orvalis::RunOrvalis(argc, argv);
}
