// The deployment file beside the running program: the one part of finding it that needs to ask
// the system where the program is.

#include "platform/Process.h"
#include "support/Deployment.h"

namespace scope {

DeploymentSettings loadDeployment(std::vector<std::string>* problems) {
    return loadDeploymentBeside(executablePath(), problems);
}

} // namespace scope
