#include "qva_algo/autoseed/proposal.hpp"
