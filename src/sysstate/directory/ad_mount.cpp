// The snapshot adaptor's mount of the directory database.
#include "sysstate/directory/ad_adaptor.h"

void ADAdaptor::stopMount() {}
