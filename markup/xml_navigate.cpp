// xml_navigate.cpp
