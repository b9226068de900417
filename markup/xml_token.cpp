// xml_token.cpp
