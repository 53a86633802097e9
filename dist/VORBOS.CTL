; VORBOS control file
BBSTYPE LOCAL
