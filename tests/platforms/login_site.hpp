// The Studio fake that also serves the login page the RUTUBE login window opens.
#pragma once

#include "tests/platforms/fake_rutube.hpp"

namespace lumar::testing {

class LoginSite : public FakeRutube {
public:
    LoginSite();
};

}  // namespace lumar::testing
