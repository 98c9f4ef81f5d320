// The smallest Qt Core program: an application object made and destroyed, nothing else. The
// start-up benchmark times it as the floor any run of the program stands on.
#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    return 0;
}
