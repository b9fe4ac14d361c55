#include "app/main.h"
#include "platform/application.h"

int main(int argc, char *argv[])
{
    return Application::Run(argc, argv, [] {
        Form1 = new TForm1;
        return Form1;
    });
}
