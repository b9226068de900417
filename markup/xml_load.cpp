// xml_load.cpp
